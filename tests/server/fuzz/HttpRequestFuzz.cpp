#include "FuzzTarget.h"
#include "ServerHarness.h"

// The HTTP request reader: any bytes, arriving in pieces of any size, are answered with complete
// HTTP/1.1 answers (a known status, framed by Content-Length) or not at all; never a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // The first byte chooses how the rest is split on the wire: whole, or in pieces of 1 to 64.
    const int piece = data[0] >= 192 ? 1 << 20 : 1 + data[0] % 64;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    ServerHarness &harness = ServerHarness::instance();
    QByteArray answer = harness.exchange(input, piece);
    for (qsizetype index = 0; !answer.isEmpty(); ++index) {
        if (answer.startsWith("HTTP/1.1 101 "))
            break; // an upgrade: the rest is WebSocket frames
        fuzzCheck(answer.startsWith("HTTP/1.1 "), "an answer starts with its status line");
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end < 0)
            break; // cut off when the client stopped listening
        const QByteArray head = answer.first(end);
        bool ok = false;
        const int status = head.mid(9, 3).toInt(&ok);
        fuzzCheck(ok && status >= 100 && status < 600, "a status of three digits");
        const qsizetype at = head.toLower().indexOf("\r\ncontent-length: ");
        fuzzCheck(at >= 0 || status == 204 || status == 304 || status < 200,
                  "a body is framed by its length");
        qsizetype length = at < 0 ? 0 : head.mid(at + 18).split('\r').first().toLongLong(&ok);
        fuzzCheck(at < 0 || (ok && length >= 0), "a readable Content-Length");
        if (harness.answeredMethods().value(index) == "HEAD" || status == 100)
            length = 0; // the length of the body a GET would have had; none is sent
        answer = answer.mid(end + 4 + length);
    }
    return 0;
}
