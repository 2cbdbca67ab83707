#include "FuzzTarget.h"
#include "ServerHarness.h"
#include "http/RequestReader.h"

#include <QBuffer>

using plimzet::server::HttpRequest;
using plimzet::server::RequestReader;

namespace {

constexpr qint64 kMaxBody = 4096;

} // namespace

// The request reader alone, on bytes arriving in pieces of any size: it never reads a body above
// its limit, never hands out a request without a method and a path, and reads nothing after a
// refusal. Many more inputs per second than through a whole server.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const qsizetype piece = data[0] >= 192 ? (1 << 20) : 1 + data[0] % 64;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    RequestReader reader(buffer, kMaxBody);
    bool refused = false;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        const qint64 position = buffer.pos();
        buffer.seek(buffer.size());
        buffer.write(input.mid(at, piece));
        buffer.seek(position);
        for (RequestReader::Event event = reader.next(); event != RequestReader::Event::NeedMore;
             event = reader.next()) {
            fuzzCheck(reader.request().body.size() <= kMaxBody, "a body within the limit");
            if (event == RequestReader::Event::Refused) {
                const int status = reader.refusal().status;
                fuzzCheck(status == 400 || status == 413 || status == 431, "a refusal of a known kind");
                refused = true;
                break;
            }
            fuzzCheck(!refused, "nothing read after a refusal");
            if (event == RequestReader::Event::Head) {
                reader.acceptHead();
                continue;
            }
            const HttpRequest request = reader.takeRequest();
            fuzzCheck(!request.method.isEmpty() && request.path.startsWith(u'/'), "a method and a path");
        }
        if (refused)
            break;
    }
    return 0;
}
