/*
 * Prefixes every fuzz input with a fixed WebSocket handshake for /ws and sends it through
 * ServerHarness, split as the first byte chooses. It then walks the server's answer frame by frame
 * after the 101 head, aborting through fuzzCheck on any frame the server should not send.
 */
#include "FuzzTarget.h"
#include "ServerHarness.h"

// The WebSocket frame reader, behind a valid upgrade: any client bytes, split anywhere, get back
// well-formed server frames (final, unmasked, of the opcodes the server sends, nothing after its
// close); never a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // Byte values 192 to 255 send the rest as one 1 MiB piece. Lower values give pieces of 1 +
    // byte % 64, so 0 gives 1 and 63 gives 64.
    const int piece = data[0] >= 192 ? 1 << 20 : 1 + data[0] % 64;
    const QByteArray handshake =
        "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const QByteArray input =
        handshake + QByteArray(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const QByteArray answer = ServerHarness::instance().exchange(input, piece);
    fuzzCheck(answer.startsWith("HTTP/1.1 101 "), "the upgrade is answered");
    qsizetype at = answer.indexOf("\r\n\r\n");
    fuzzCheck(at > 0, "the upgrade answer is whole");
    at += 4;
    bool closeSeen = false;
    // Walks while at least the two bytes of a frame header remain; a trailing single byte is not
    // checked.
    while (answer.size() - at >= 2) {
        const auto *bytes = reinterpret_cast<const quint8 *>(answer.constData() + at);
        fuzzCheck(!closeSeen, "nothing follows the server's close");
        fuzzCheck((bytes[0] & 0xF0) == 0x80, "a server frame is final and has no reserved bits");
        const quint8 opcode = bytes[0] & 0x0F;
        fuzzCheck(opcode == 0x1 || opcode == 0x8 || opcode == 0xA, "a text, close or pong frame");
        fuzzCheck((bytes[1] & 0x80) == 0, "a server frame is not masked");
        quint64 length = bytes[1] & 0x7F;
        qsizetype header = 2;
        // A 126 marks a 16-bit length in bytes 2 and 3; for example, 0x01 0x2C gives 300.
        if (length == 126 && answer.size() - at >= 4) {
            length = (quint64(bytes[2]) << 8) | bytes[3];
            header = 4;
        } else if (length == 127) {
            fuzzCheck(false, "no answer needs a 64-bit length here");
        }
        if (opcode == 0x8) {
            closeSeen = true;
            // A close body is empty or begins with a two-byte code, so a length of 1 cannot occur.
            fuzzCheck(length == 0 || length >= 2, "a close carries a code or nothing");
        }
        at += header + static_cast<qsizetype>(length);
    }
    return 0;
}
