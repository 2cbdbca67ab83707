/*
 * Drives the server through plain TCP sockets on the loopback port, below any HTTP client, so
 * requests can be cut off, malformed or pipelined byte by byte. sendAndHangUp writes a partial
 * request and closes without reading. testRawExchange sends bytes and collects whatever answer
 * arrives within its timeout, and statusOf reads the code from the first status line. Every test
 * ends with serverAnswers, so a case that crashed or wedged the server fails there even when its
 * own expectations passed.
 */
#include "Hostile.h"
#include "TestBackend.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Hostile;

namespace {

// Sends bytes and closes at once, without reading: a client that goes away mid-request.
void sendAndHangUp(const QByteArray &bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(TestBackend::port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // MSG_NOSIGNAL keeps a write to a connection the server already dropped from raising SIGPIPE
    // and ending the test process. The assertion requires the whole buffer to go out in one send.
    ASSERT_EQ(::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
    ::close(fd);
}

// Takes the three characters after "HTTP/1.1 ": "HTTP/1.1 413 Payload Too Large" gives 413. An
// empty answer, as a timeout leaves, or any other start gives 0, which matches no expected status.
int statusOf(const QByteArray &answer) {
    return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
}

// Each string stops partway: a head without its blank line, a body shorter than its Content-Length
// of 1000, a chunk announced as 0x10 bytes that carries 3, and a WebSocket handshake followed by
// two stray bytes.
TEST(RawSocketRobustness, ClientsThatGoAwayMidRequest) {
    for (const QByteArray &bytes : {
             QByteArray("GET /health HTTP/1.1\r\nHost: x"),
             QByteArray(
                 "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{\"user_id\":"),
             QByteArray("POST /functions/v1/send-plimzet HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                        "chunked\r\n\r\n10\r\nabc"),
             QByteArray(
                 "GET /realtime/v1/websocket?vsn=2.0.0 HTTP/1.1\r\nHost: x\r\nConnection: "
                 "Upgrade\r\nUpgrade: "
                 "websocket\r\n"
                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n\x81\xff"),
         })
        sendAndHangUp(bytes);
    // A head that never ends is not answered before its time; the server goes on serving others.
    EXPECT_EQ(testRawExchange("GET /health HTTP/1.1\r\nHost: x", 500), QByteArray());
    EXPECT_TRUE(serverAnswers());
}

TEST(RawSocketRobustness, MalformedRequestsAreRefusedWith4xx) {
    // The explicit lengths 14 and 33 keep the embedded NUL bytes, where a plain C string would end
    // at the first one.
    const struct {
        const char *what;
        QByteArray bytes;
        int status;
    } cases[] = {
        {"binary garbage", QByteArray("\x00\x01\x02garbage\r\n\r\n", 14), 400},
        {"an unknown protocol version", "GET /health HTTP/9.9\r\n\r\n", 400},
        {"two spaces in the request line", "GET  /health HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"a NUL in the method", QByteArray("G\x00T /health HTTP/1.1\r\nHost: x\r\n\r\n", 33), 400},
        {"a relative target", "GET health HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"a header without a colon", "GET /health HTTP/1.1\r\nHost: x\r\nbadheader\r\n\r\n", 400},
        {"a negative Content-Length", "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
         400},
        {"a Content-Length beyond 64 bits",
         "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999999\r\n\r\n", 400},
        {"a Content-Length over the limit",
         "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n", 413},
        {"Content-Length and chunked together",
         "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: "
         "chunked\r\n\r\n0\r\n\r\n",
         400},
        {"an unknown transfer coding",
         "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
        {"a chunk size that is not hex",
         "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"a negative chunk size",
         "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n", 400},
        {"a chunk size beyond 64 bits",
         "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
         "chunked\r\n\r\nfffffffffffffffffff\r\n",
         400},
        {"chunks adding up over the limit",
         "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\n",
         413},
        {"a chunk without its CRLF",
         "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n", 400},
        {"a WebSocket upgrade without a key",
         "GET /realtime/v1/websocket HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: "
         "websocket\r\n\r\n",
         400},
        {"a WebSocket upgrade of another version",
         "GET /realtime/v1/websocket HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 8\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
         400},
        {"headers over the limit",
         "GET /health HTTP/1.1\r\nHost: x\r\nX: " + QByteArray("a").repeated(70000) + "\r\n\r\n", 431},
    };
    for (const auto &c : cases) {
        // Three seconds bounds the wait when the server holds a connection open without answering.
        // Because an empty answer gives status 0, a silent close fails the case as well.
        const QByteArray answer = testRawExchange(c.bytes, 3000);
        EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer.left(200).constData();
        EXPECT_TRUE(answer.contains("\"message\"")) << c.what;
    }
    EXPECT_TRUE(serverAnswers());
}

// Requests sent back to back on one connection are all answered, in order, even when one of
// them fails.
TEST(RawSocketRobustness, PipelinedRequestsAreAnsweredInOrder) {
    const QByteArray key = TestBackend::anonKey();
    // The POST declares 5 bytes and sends exactly {"a": so its body ends where the next request
    // begins. That body is incomplete JSON and answers 400, and the requests after it must still
    // be read from there. The last request asks the server to close the connection after its
    // answer.
    const QByteArray answer =
        testRawExchange("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"
                        "GET /rest/v1/no_such_table HTTP/1.1\r\nHost: x\r\napikey: " +
                            key +
                            "\r\n\r\n"
                            "POST /rest/v1/mutes HTTP/1.1\r\nHost: x\r\napikey: " +
                            key +
                            "\r\nContent-Length: 5\r\n\r\n{\"a\":"
                            "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
                            "GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                        5000);
    QList<int> statuses;
    // Finds each status-line prefix, starting every search one byte past the previous match, and
    // keeps the codes in arrival order. Five codes in the order 200, 404, 400, 404, 200 show that
    // no request was skipped, merged or answered out of turn.
    for (qsizetype at = answer.indexOf("HTTP/1.1 "); at >= 0; at = answer.indexOf("HTTP/1.1 ", at + 1))
        statuses.append(answer.mid(at + 9, 3).toInt());
    EXPECT_EQ(statuses, (QList<int>{200, 404, 400, 404, 200})) << answer.left(600).constData();
    EXPECT_TRUE(serverAnswers());
}

} // namespace
