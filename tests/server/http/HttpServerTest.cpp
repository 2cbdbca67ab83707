/*
 * Tests HttpServer over real loopback sockets. The fixture registers routes with delays, large
 * answers, echoing, a throwing handler and a header echo, sets a 1024-byte body limit, and listens
 * on a free port. Each test writes raw bytes from a client lambda passed to serveWhile(), whose
 * result is what the client received, and parses the answers with answers() or serverFrames().
 * WebSocket tests build masked client frames with clientFrame() and compare the server's frames by
 * opcode and payload. Later tests change limits through setLimits() and read counters such as
 * openConnections() and unwrittenBytes().
 */
#include "http/HttpServer.h"

#include "TestHttp.h"
#include "TestServe.h"
#include "http/WebSocketConnection.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDir>
#include <QTimer>
#include <QWebSocket>
#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace plimzet::server;

namespace {

using namespace std::chrono_literals;

// One parsed answer: the status from the status line, the head without its blank line, and the
// body cut by Content-Length.
struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Splits a byte stream of consecutive HTTP answers (each with Content-Length, or none for 204).
QList<Answer> answers(QByteArray stream) {
    QList<Answer> result;
    while (!stream.isEmpty()) {
        // A head without its closing blank line ends parsing, so a truncated last answer is
        // dropped.
        const qsizetype end = stream.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        Answer answer;
        answer.head = stream.first(end);
        // Bytes 9 to 11 of "HTTP/1.1 200 OK" are the three status digits.
        answer.status = answer.head.mid(9, 3).toInt();
        const qsizetype at = answer.head.toLower().indexOf("content-length: ");
        // 16 is the length of "content-length: "; the value ends at the next CR. Without the
        // header the body is taken as empty, which fits 204 and 101 answers.
        const qsizetype length = at < 0 ? 0 : answer.head.mid(at + 16).split('\r').first().toLongLong();
        // mid() clamps at the end of the stream, so a body cut short is kept as far as it arrived.
        answer.body = stream.mid(end + 4, length);
        stream = stream.mid(end + 4 + length);
        result.append(answer);
    }
    return result;
}

class HttpServerTest : public ::testing::Test {
protected:
    // Each test gets a fresh router and server on its own port; the routes are added before the
    // server is built from the router.
    void SetUp() override {
        router.add("GET", QStringLiteral("/slow"),
                   [](const HttpRequest &request) -> QCoro::Task<HttpResponse> {
                       // A missing ms parameter means no delay. The answer names its delay so that
                       // the ordering tests can tell answers apart.
                       const int ms = request.queryValue(u"ms").value_or(QStringLiteral("0")).toInt();
                       co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
                       co_return HttpResponse::text(200, "slow " + QByteArray::number(ms));
                   });
        router.add("GET", QStringLiteral("/fast"), [](const HttpRequest &) -> QCoro::Task<HttpResponse> {
            co_return HttpResponse::text(200, "fast");
        });
        router.add("GET", QStringLiteral("/big"),
                   [](const HttpRequest &request) -> QCoro::Task<HttpResponse> {
                       // Each answer is the query followed by 16 KiB of dots, so answer i begins
                       // with "i." and 800 of them come to about 13 MiB.
                       co_return HttpResponse::text(200, request.rawQuery + QByteArray(16 * 1024, '.'));
                   });
        router.add("POST", QStringLiteral("/echo"),
                   [this](const HttpRequest &request) -> QCoro::Task<HttpResponse> {
                       // Counts requests that reached the handler; the refusal tests expect it to
                       // stay 0.
                       ++echoCalls;
                       co_return HttpResponse::text(200, request.body);
                   });
        router.add("GET", QStringLiteral("/throw"), [](const HttpRequest &) -> QCoro::Task<HttpResponse> {
            throw std::runtime_error("handler failed");
            // The unreachable co_return is what makes the lambda a coroutine; the throw must still
            // surface as a 500 answer.
            co_return HttpResponse::noContent();
        });
        router.add(
            "GET", QStringLiteral("/header"), [](const HttpRequest &request) -> QCoro::Task<HttpResponse> {
                HttpResponse response = HttpResponse::text(200, "ok");
                // Copies a decoded query value into a response header, which the line-break test
                // uses to try to inject a header.
                response.setHeader("X-Echo", request.queryValue(u"value").value_or(QString()).toUtf8());
                co_return response;
            });
        server = std::make_unique<HttpServer>(router);
        // With this limit, exactly 1024 body bytes pass and 1025 answer 413.
        server->setMaxBodyBytes(1024);
        port = server->listenOn(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
    }

    QList<Answer> exchange(const QByteArray &bytes) {
        const quint16 p = port;
        // Sends the bytes on a new connection and waits up to 3000 ms for the server's answers;
        // the port is captured by value.
        return answers(serveWhile([bytes, p] { return testRawExchange(bytes, 3000, p); }));
    }

    Router router;
    std::unique_ptr<HttpServer> server;
    quint16 port = 0;
    int echoCalls = 0;
};

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInRequestOrder) {
    // The 80 ms request comes first and finishes last. The answers come out in order only if the
    // server holds finished answers until earlier ones are written.
    const QList<Answer> got = exchange("GET /slow?ms=80 HTTP/1.1\r\nHost: x\r\n\r\n"
                                       "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n"
                                       "GET /slow?ms=20 HTTP/1.1\r\nHost: x\r\n\r\n"
                                       "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello"
                                       "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    QByteArrayList bodies;
    for (const Answer &answer : got)
        bodies.append(answer.body);
    EXPECT_EQ(bodies, (QByteArrayList{"slow 80", "fast", "slow 20", "hello", "fast"}));
    ASSERT_EQ(got.size(), 5);
    // Connection: close on the last request must appear on its answer, which also ends the stream.
    EXPECT_TRUE(got.last().head.contains("Connection: close"));
}

TEST_F(HttpServerTest, RequestArrivingInPiecesIsAssembled) {
    const quint16 p = port;
    const QByteArray received = serveWhile([p] {
        const int fd = testConnect(p);
        // The pieces split the method, the path, a header name and the CR LF CR LF that ends the
        // head. The 20 ms sleeps make it likely that each piece arrives in its own read.
        for (const char *piece : {"POST /ec", "ho HTTP/1.1\r\nHost: x\r\nContent-Le",
                                  "ngth: 11\r\nConnection: close\r\n\r", "\nhello", " world"}) {
            ::send(fd, piece, strlen(piece), MSG_NOSIGNAL);
            std::this_thread::sleep_for(20ms);
        }
        const QByteArray all = testReceiveAll(fd, 3000);
        ::close(fd);
        return all;
    });
    const QList<Answer> got = answers(received);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].body, "hello world");
}

TEST_F(HttpServerTest, ChunkedBodyIsDecoded) {
    // Chunks of 5 and 6 bytes, the second with an extension that must be ignored, join to 11
    // bytes.
    const QList<Answer> got =
        exchange("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                 "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n");
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].body, "hello world");
}

TEST_F(HttpServerTest, OversizedBodiesAnswer413WithoutReachingTheHandler) {
    // Both bodies go one byte over 1024: a declared length of 1025, and a chunk of 0x400 = 1024
    // bytes followed by a chunk of 1.
    for (const QByteArray &request :
         {QByteArray("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n") +
              QByteArray(1025, 'x'),
          QByteArray("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n") +
              QByteArray(1024, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n"}) {
        const QList<Answer> got = exchange(request);
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].status, 413);
        EXPECT_TRUE(got[0].head.contains("application/json"));
        EXPECT_TRUE(got[0].body.contains("\"message\""));
    }
    // Neither oversized body ran the handler.
    EXPECT_EQ(echoCalls, 0);
    // A client that keeps sending a large body still gets to read the answer (no reset).
    const QList<Answer> large =
        exchange(QByteArray("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 8000000\r\n\r\n") +
                 QByteArray(8000000, 'z'));
    // The 8 MB body is still being sent while the 413 is written; reading that one answer shows
    // the connection was not reset under the client.
    ASSERT_EQ(large.size(), 1);
    EXPECT_EQ(large[0].status, 413);
    // Exactly 1024 bytes is within the limit and answers 200.
    const QList<Answer> atLimit = exchange(
        QByteArray("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1024\r\nConnection: close\r\n\r\n") +
        QByteArray(1024, 'y'));
    ASSERT_EQ(atLimit.size(), 1);
    EXPECT_EQ(atLimit[0].status, 200);
}

// A client that sends requests but does not read the answers cannot fill the server's memory:
// past about 1 MiB of unread answers its next requests wait (and TCP stops it sending), and once
// it reads it gets every answer, in order.
TEST_F(HttpServerTest, AClientThatDoesNotReadItsAnswersIsHeldBack) {
    constexpr int count = 800; // 13 MiB of answers, more than the kernel buffers of both sides
    QByteArray requests;
    for (int i = 0; i < count; ++i)
        requests += "GET /big?" + QByteArray::number(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    requests += "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // The largest count of unwritten answer bytes seen, sampled every 5 ms through the event loop
    // during the exchange.
    qint64 mostUnwritten = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, server.get(),
                     [&] { mostUnwritten = std::max(mostUnwritten, server->unwrittenBytes()); });
    sample.start(5);
    const quint16 p = port;
    const QByteArray stream = serveWhile([&] {
        const int fd = testConnect(p);
        qsizetype sent = 0;
        QByteArray received;
        // For the first 500 ms the client only sends, so answers pile up on the server; after that
        // it polls for reading as well.
        const auto readingFrom = std::chrono::steady_clock::now() + 500ms; // not reading until then
        char buffer[65536];
        while (true) {
            // POLLOUT is requested only while requests remain to be sent.
            pollfd watch{fd, short(sent < requests.size() ? POLLOUT : 0), 0};
            if (std::chrono::steady_clock::now() >= readingFrom)
                watch.events |= POLLIN;
            ::poll(&watch, 1, 20);
            if ((watch.revents & POLLOUT) && sent < requests.size()) {
                const ssize_t n = ::send(fd, requests.constData() + sent, requests.size() - sent,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent += n;
            }
            // POLLHUP is included so that a closed connection still reaches recv, whose 0 ends the
            // loop.
            if (watch.revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0)
                    break;
                if (n > 0)
                    received.append(buffer, n);
            }
        }
        ::close(fd);
        return received;
    });
    // A bound of 2 MiB, against about 13 MiB of answers produced, shows that requests were held
    // back instead of being answered into memory.
    EXPECT_LT(mostUnwritten, 2 * 1024 * 1024);
    const QList<Answer> got = answers(stream);
    ASSERT_EQ(got.size(), count + 1);
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(got[i].body.startsWith(QByteArray::number(i) + '.')) << i;
    EXPECT_EQ(got.last().body, "fast");
}

// Chunk sizes near the top of 64 bits are refused from the size line: added to what was read
// before, they once overflowed past the limit and the server tried to read 2^63 bytes.
TEST_F(HttpServerTest, ChunkSizesAtTheEndOfTheirRangeAnswer413) {
    const QByteArray chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Cases: a huge chunk size after one byte was read, in both the 0x7fff... and 0xffff... forms;
    // the same huge size as the first chunk; and 1023 bytes followed by a chunk of 2, which brings
    // the total to 1025.
    for (const QByteArray &sizes :
         {QByteArray("1\r\nx\r\n7fffffffffffffff\r\n"), QByteArray("1\r\nx\r\nffffffffffffffff\r\n"),
          QByteArray("7fffffffffffffff\r\n"), QByteArray("3ff\r\n") + QByteArray(1023, 'x') + "\r\n2\r\n"}) {
        // Each case gets "xx" and the final chunk appended, and exactly one 413 must come back.
        const QList<Answer> got = exchange(chunked + sizes + "xx\r\n0\r\n\r\n");
        ASSERT_EQ(got.size(), 1) << sizes.left(40).constData();
        EXPECT_EQ(got[0].status, 413) << sizes.left(40).constData();
    }
    EXPECT_EQ(echoCalls, 0);
    // The server still serves an ordinary request afterwards; value(0) gives an empty Answer
    // rather than failing if nothing came back.
    EXPECT_EQ(exchange("GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").value(0).body, "fast");
}

// A drain that starts while pipelined requests are in flight answers every one of them in order
// and closes with the last; the ones held back by the in-flight cap included.
TEST_F(HttpServerTest, ADrainAnswersEveryPipelinedRequest) {
    QByteArray pipelined;
    // Delays cycle from 20 to 24 ms, so answer i carries "slow " plus 20 + i % 5; for example, i =
    // 7 gives "slow 22".
    constexpr int count = 72;
    for (int i = 0; i < count; ++i)
        pipelined += "GET /slow?ms=" + QByteArray::number(20 + i % 5) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    QTimer drainOnce; // as soon as the first requests run
    QObject::connect(&drainOnce, &QTimer::timeout, server.get(), [&] {
        // Polled every 1 ms through the event loop, so the drain begins right after the first
        // request starts running.
        if (server->requestsInFlight() > 0) {
            server->beginDrain();
            drainOnce.stop();
        }
    });
    drainOnce.start(1);
    const QList<Answer> got = exchange(pipelined);
    ASSERT_EQ(got.size(), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(got[i].body, "slow " + QByteArray::number(20 + i % 5)) << i;
        // Only the last answer may close; a close before it would leave later requests unanswered.
        EXPECT_EQ(got[i].head.contains("Connection: close"), i == count - 1) << i;
    }
}

TEST_F(HttpServerTest, CorsPreflightAndHeaders) {
    // The preflight carries an Origin, a method and two request headers. The second request shows
    // that ordinary answers also carry the CORS origin.
    const QList<Answer> got = exchange(
        "OPTIONS /rest/v1/anything HTTP/1.1\r\nHost: x\r\nOrigin: http://localhost:3000\r\n"
        "Access-Control-Request-Method: PATCH\r\n"
        "Access-Control-Request-Headers: apikey, x-custom\r\n\r\n"
        "GET /fast HTTP/1.1\r\nHost: x\r\nOrigin: http://localhost:3000\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].status, 204);
    EXPECT_TRUE(got[0].head.contains("Access-Control-Allow-Origin: *"));
    // The allowed headers repeat exactly what the preflight asked for, including the custom one.
    EXPECT_TRUE(got[0].head.contains("Access-Control-Allow-Headers: apikey, x-custom"));
    EXPECT_TRUE(got[0].head.contains("PATCH"));
    EXPECT_EQ(got[1].status, 200);
    EXPECT_TRUE(got[1].head.contains("Access-Control-Allow-Origin: *"));
}

TEST_F(HttpServerTest, FailuresAnswerJsonAndKeepTheConnection) {
    // Four requests on one keep-alive connection: an unknown path (404), a known path with the
    // wrong method (405), a throwing handler (500), and a HEAD.
    const QList<Answer> got = exchange("GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n"
                                       "DELETE /fast HTTP/1.1\r\nHost: x\r\n\r\n"
                                       "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n"
                                       "HEAD /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(got.size(), 4);
    EXPECT_EQ(got[0].status, 404);
    EXPECT_EQ(got[1].status, 405);
    EXPECT_EQ(got[2].status, 500);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(got[i].head.contains("application/json")) << got[i].head.constData();
    EXPECT_EQ(got[3].status, 200);
    // HEAD answers with the length a GET would have, 4 for "fast", but sends no body.
    EXPECT_TRUE(got[3].head.contains("Content-Length: 4"));
    EXPECT_TRUE(got[3].body.isEmpty());
}

TEST_F(HttpServerTest, LineBreaksInHeaderValuesCannotAddHeaders) {
    // %0d%0a decodes to CR LF inside the value that the route copies into X-Echo.
    const QList<Answer> got = exchange(
        "GET /header?value=a%0d%0aSet-Cookie:%20stolen=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(got.size(), 1);
    EXPECT_FALSE(got[0].head.contains("\r\nSet-Cookie")) << got[0].head.constData();
    // CR and LF are each replaced by one space, which leaves the text inside the X-Echo value.
    EXPECT_TRUE(got[0].head.contains("X-Echo: a  Set-Cookie: stolen=1"));
    EXPECT_EQ(got[0].body, "ok");
}

TEST_F(HttpServerTest, MalformedRequestsAnswer400AndClose) {
    // Each request breaks the grammar in one way: no method, path and version; a header without a
    // colon; a negative length; two different lengths; and a lower-case method.
    for (const QByteArray &request :
         {QByteArray("NONSENSE\r\n\r\n"), QByteArray("GET /fast HTTP/1.1\r\nHost: x\r\nno colon\r\n\r\n"),
          QByteArray("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: -3\r\n\r\n"),
          QByteArray("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\nhi"),
          QByteArray("get /fast HTTP/1.1\r\nHost: x\r\n\r\n")}) {
        const QList<Answer> got = exchange(request);
        ASSERT_EQ(got.size(), 1) << request.constData();
        EXPECT_EQ(got[0].status, 400) << request.constData();
        // Once the framing is in doubt, the connection is closed rather than reused.
        EXPECT_TRUE(got[0].head.contains("Connection: close"));
    }
}

// Framing the grammar does not allow is refused, never guessed at: a server reading a length
// differently from a proxy in front of it would let one request hide inside another.
TEST_F(HttpServerTest, FramingOutsideTheGrammarAnswers400) {
    const QByteArray chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray post = "POST /echo HTTP/1.1\r\nHost: x\r\n";
    const struct {
        const char *what;
        QByteArray bytes;
    } cases[] = {
        {"a chunk size with 0x", chunked + "0x2\r\nhi\r\n0\r\n\r\n"},
        {"a chunk size with a sign", chunked + "+2\r\nhi\r\n0\r\n\r\n"},
        {"a chunk size after a space", chunked + " 2\r\nhi\r\n0\r\n\r\n"},
        {"a chunk size line ending in a bare LF", chunked + "2\nhi\r\n0\r\n\r\n"},
        {"a chunk size followed by text", chunked + "2 x\r\nhi\r\n0\r\n\r\n"},
        {"a trailer line without a colon", chunked + "2\r\nhi\r\n0\r\nnot a field\r\n\r\n"},
        {"a Content-Length with a sign", post + "Content-Length: +5\r\n\r\nhello"},
        {"a Content-Length in hex", post + "Content-Length: 0x5\r\n\r\nhello"},
        {"a Content-Length list", post + "Content-Length: 5, 5\r\n\r\nhello"},
        {"a Content-Length with a space inside", post + "Content-Length: 5 5\r\n\r\nhello"},
        {"an empty Content-Length", post + "Content-Length:\r\n\r\n"},
        {"white space before the colon", post + "Content-Length : 5\r\n\r\nhello"},
        {"a folded header line", "GET /fast HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n"},
        {"a bare CR in a value", "GET /fast HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n"},
        {"a NUL in a value", QByteArray("GET /fast HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n", 41)},
        {"a head line ending in a bare LF", "GET /fast HTTP/1.1\nHost: x\r\n\r\n"},
        {"no Host in HTTP/1.1", "GET /fast HTTP/1.1\r\n\r\n"},
        {"two Host lines", "GET /fast HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n"},
        {"a version with a suffix", "GET /fast HTTP/1.1x\r\nHost: x\r\n\r\n"},
        {"a coding after chunked", post + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n"},
        {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
        {"chunked from HTTP/1.0", "POST /echo HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
    };
    // Each case expects exactly one 400 and nothing after it, so no leftover bytes are read as a
    // second request.
    for (const auto &c : cases) {
        const QList<Answer> got = exchange(c.bytes);
        ASSERT_FALSE(got.isEmpty()) << c.what;
        EXPECT_EQ(got[0].status, 400) << c.what;
        EXPECT_EQ(got.size(), 1) << c.what;
    }
    EXPECT_EQ(echoCalls, 0);

    // What the grammar does allow still reads as before.
    const struct {
        // Allowed forms: spaces and tabs around a length, a repeated identical length, a chunk
        // size with leading zeros plus an extension and a trailer, and an HTTP/1.0 request without
        // Host. chunked.chopped(2) drops the blank line so that a Connection header can follow.
        QByteArray bytes;
        QByteArray body;
    } accepted[] = {
        {post + "Content-Length: \t5 \r\nConnection: close\r\n\r\nhello", "hello"},
        {post + "Content-Length: 5\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", "hello"},
        {chunked.chopped(2) + "Connection: close\r\n\r\n0002 ; name=\"v\"\r\nhi\r\n0\r\nX-T: 1\r\n\r\n",
         "hi"},
        {"POST /echo HTTP/1.0\r\nContent-Length: 2\r\n\r\nhi", "hi"},
    };
    for (const auto &a : accepted) {
        const QList<Answer> got = exchange(a.bytes);
        ASSERT_EQ(got.size(), 1) << a.bytes.constData();
        EXPECT_EQ(got[0].status, 200) << a.bytes.constData();
        EXPECT_EQ(got[0].body, a.body);
    }
}

TEST_F(HttpServerTest, WebSocketUpgradeReachesItsCallbackOnlyOnItsPath) {
    // Set from inside the callback, to check that the upgrade request's query reaches it
    // unchanged.
    QString seenQuery;
    server->onWebSocket(QStringLiteral("/realtime/v1/websocket"), [&](WebSocketConnection *socket,
                                                                      const HttpRequest &upgrade) {
        seenQuery = QString::fromUtf8(upgrade.rawQuery);
        QObject::connect(socket, &WebSocketConnection::textReceived, socket,
                         [socket](const QByteArray &text) { socket->sendText("echo " + text); });
    });
    QWebSocket client;
    QString reply;
    QObject::connect(&client, &QWebSocket::connected, &client,
                     [&] { client.sendTextMessage(QStringLiteral("hi")); });
    QObject::connect(&client, &QWebSocket::textMessageReceived, &client,
                     [&](const QString &text) { reply = text; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=k&vsn=2.0.0").arg(port)));
    // Pumps events up to 300 times for 10 ms each while the server and the QWebSocket client run
    // on this thread.
    for (int i = 0; i < 300 && reply.isEmpty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(reply, "echo hi");
    EXPECT_EQ(seenQuery, "apikey=k&vsn=2.0.0");

    // The same upgrade on an unregistered path is handled as an ordinary request and answers 404.
    const QList<Answer> elsewhere =
        exchange("GET /other HTTP/1.1\r\nHost: x\r\nConnection: Upgrade, close\r\nUpgrade: websocket\r\n"
                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_EQ(elsewhere.size(), 1);
    EXPECT_EQ(elsewhere[0].status, 404);
}

// A socket closed as soon as it is upgraded (a connection refused for its key), or whose client
// hung up right after its handshake, goes without a word in the log.
TEST_F(HttpServerTest, SocketsClosedAroundTheHandshakeLogNothing) {
    // Static so that the capture-less handler lambda, which converts to a plain function pointer,
    // can reach it.
    static QStringList logged;
    logged.clear();
    // Collects every Qt message during the test; the previous handler is restored before the
    // check.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &message) { logged.append(message); });
    int upgraded = 0;
    server->onWebSocket(QStringLiteral("/realtime/v1/websocket"),
                        [&](WebSocketConnection *socket, const HttpRequest &) {
                            ++upgraded;
                            // First case: the server closes and schedules deletion inside the
                            // upgrade callback itself.
                            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                                          QStringLiteral("No API key found in request"));
                            socket->deleteLater();
                        });
    const QByteArray handshake =
        "GET /realtime/v1/websocket HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const quint16 p = port;
    for (int i = 0; i < 5; ++i)
        exchange(handshake); // answered or not, the client closes right after
    for (int i = 0; i < 5; ++i) {
        // Second case: the client closes straight after writing the handshake, without reading
        // anything.
        serveWhile([&handshake, p] {
            const int fd = testConnect(p);
            ::send(fd, handshake.constData(), handshake.size(), MSG_NOSIGNAL);
            ::close(fd);
            return 0;
        });
    }
    // Gives pending closes and deletions time to run, so that any message they log is collected.
    for (int i = 0; i < 30; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(logged.isEmpty()) << logged.join(u'\n').toStdString();
    EXPECT_GT(upgraded, 0);
}

struct Frame {
    quint8 opcode = 0;
    QByteArray payload;
};

// A client frame: masked unless told otherwise; flags holds FIN and the reserved bits.
QByteArray clientFrame(quint8 opcode, const QByteArray &payload, quint8 flags = 0x80, bool masked = true) {
    // The first byte is the flags (FIN 0x80 and the reserved bits) ORed with the opcode; flags of
    // 0x00 make a non-final fragment.
    QByteArray frame(1, static_cast<char>(flags | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    // Lengths under 126 fit in 7 bits. Above 0xFFFF the marker 127 is followed by 8 bytes;
    // otherwise 126 is followed by 2 bytes, so 280 gives 126, 0x01, 0x18.
    if (payload.size() < 126) {
        frame.append(static_cast<char>(maskBit | payload.size()));
    } else if (payload.size() > 0xFFFF) {
        frame.append(static_cast<char>(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((quint64(payload.size()) >> shift) & 0xFF));
    } else {
        frame.append(static_cast<char>(maskBit | 126));
        frame.append(static_cast<char>(payload.size() >> 8));
        frame.append(static_cast<char>(payload.size() & 0xFF));
    }
    if (!masked)
        return frame + payload;
    // A fixed masking key; payload byte i is XORed with key byte i % 4.
    const QByteArray mask("\x12\x34\x56\x78", 4);
    frame += mask;
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(static_cast<char>(payload[i] ^ mask[i % 4]));
    return frame;
}

QByteArray closePayload(quint16 code, const QByteArray &reason = {}) {
    // The code goes first as two big-endian bytes, then the reason; 1000 gives 0x03 0xE8.
    return QByteArray(1, static_cast<char>(code >> 8)) + static_cast<char>(code & 0xFF) + reason;
}

// The server's frames after its 101 answer; they are never masked.
QList<Frame> serverFrames(const QByteArray &stream) {
    QList<Frame> frames;
    qsizetype at = stream.indexOf("\r\n\r\n");
    // A stream that is not a 101 answer gives no frames.
    if (at < 0 || !stream.startsWith("HTTP/1.1 101 "))
        return frames;
    at += 4;
    while (stream.size() - at >= 2) {
        const auto *bytes = reinterpret_cast<const quint8 *>(stream.constData() + at);
        qsizetype length = bytes[1] & 0x7F, header = 2;
        // Only 7-bit and 16-bit lengths are read; the server frames compared here stay below 64
        // KiB.
        if (length == 126) {
            length = (bytes[2] << 8) | bytes[3];
            header = 4;
        }
        // The payload is taken as sent, with no unmasking, because server frames carry no mask.
        frames.append({static_cast<quint8>(bytes[0] & 0x0F), stream.mid(at + header, length)});
        at += header + length;
    }
    return frames;
}

// Frames as a client may send them, fragmented and with control frames in between, and the
// malformed ones that end the connection with the code that says why.
TEST_F(HttpServerTest, WebSocketFramesAreReadAndAnsweredAsTheProtocolSays) {
    server->onWebSocket(
        QStringLiteral("/realtime/v1/websocket"), [&](WebSocketConnection *socket, const HttpRequest &) {
            // A 300-byte message limit: 280 bytes pass, while 301 bytes in one frame or 200 + 101
            // in fragments are closed with 1009.
            socket->setMaxMessageBytes(300);
            QObject::connect(socket, &WebSocketConnection::textReceived, socket,
                             [socket](const QByteArray &text) { socket->sendText("echo " + text); });
        });
    const QByteArray handshake =
        "GET /realtime/v1/websocket HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    // Most cases end with this close, and the server's echo of its code and reason is their last
    // expected frame.
    const QByteArray bye = clientFrame(0x8, closePayload(1000, "bye"));
    const Frame byeAnswer{0x8, closePayload(1000, "bye")};
    const QByteArray long280(280, 'x');
    struct Case {
        const char *what;
        QByteArray frames;
        QList<Frame> expected;
    };
    // In the first case the pong comes before the joined text, because the message is complete
    // only after the continuation. A binary message gets no answer, and after a protocol error the
    // trailing close is not answered.
    const Case cases[] = {
        {"fragments around a ping",
         clientFrame(0x1, "hel", 0x00) + clientFrame(0x9, "p") + clientFrame(0x0, "lo") + bye,
         {{0xA, "p"}, {0x1, "echo hello"}, byeAnswer}},
        {"a binary message",
         clientFrame(0x2, "b") + clientFrame(0x1, "hi") + bye,
         {{0x1, "echo hi"}, byeAnswer}},
        {"an unmasked frame",
         clientFrame(0x1, "hi", 0x80, false) + bye,
         {{0x8, closePayload(1002, "A client frame must be masked.")}}},
        {"an application's close code",
         clientFrame(0x8, closePayload(4321, "app")),
         {{0x8, closePayload(4321, "app")}}},
        {"a long message both ways", clientFrame(0x1, long280) + bye, {{0x1, "echo " + long280}, byeAnswer}},
        {"a close without a code", clientFrame(0x8, {}), {{0x8, closePayload(1000)}}},
        {"a message above the limit",
         clientFrame(0x1, QByteArray(301, 'x')),
         {{0x8, closePayload(1009, "Received message is too big.")}}},
        {"fragments above the limit",
         clientFrame(0x1, QByteArray(200, 'x'), 0x00) + clientFrame(0x0, QByteArray(101, 'x')),
         {{0x8, closePayload(1009, "Received message is too big.")}}},
        {"invalid UTF-8",
         clientFrame(0x1, "\xC3\x28") + bye,
         {{0x8, closePayload(1007, "Invalid UTF-8 code encountered.")}}},
        {"a continuation of nothing",
         clientFrame(0x0, "x") + bye,
         {{0x8, closePayload(1002, "Received Continuation frame, while there is nothing to continue.")}}},
        {"a reserved bit",
         clientFrame(0x1, "x", 0xC0) + bye,
         {{0x8, closePayload(1002, "Rsv field is non-zero")}}},
        {"a fragmented ping",
         clientFrame(0x9, "x", 0x00) + bye,
         {{0x8, closePayload(1002, "Control frames cannot be fragmented nor carry more than 125 bytes.")}}},
        {"a reserved close code",
         clientFrame(0x8, closePayload(1005)),
         {{0x8, closePayload(1002, "Invalid close code 1005 detected.")}}},
    };
    const quint16 p = port;
    for (const Case &c : cases) {
        const QByteArray stream = serveWhile([&] { return testRawExchange(handshake + c.frames, 3000, p); });
        ASSERT_TRUE(stream.startsWith("HTTP/1.1 101 ")) << c.what;
        // The accept value derives from the fixed handshake key, so it is the same in every case.
        EXPECT_TRUE(stream.contains("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n")) << c.what;
        const QList<Frame> got = serverFrames(stream);
        // Equal counts also show that nothing follows the server's close.
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].opcode, c.expected[i].opcode) << c.what << " frame " << i;
            EXPECT_EQ(got[i].payload, c.expected[i].payload) << c.what << " frame " << i;
        }
    }
}

// However the network splits a frame (inside its length, inside its masking key, inside its
// payload), it is read as one frame once all of it has arrived.
TEST_F(HttpServerTest, WebSocketFramesSplitAnywhereAreReadWhole) {
    server->onWebSocket(QStringLiteral("/realtime/v1/websocket"),
                        [&](WebSocketConnection *socket, const HttpRequest &) {
                            QObject::connect(socket, &WebSocketConnection::textReceived, socket,
                                             [socket](const QByteArray &text) {
                                                 // Answers with the length of the text, so a frame
                                                 // split anywhere must still report its full size.
                                                 socket->sendText(QByteArray::number(text.size()));
                                             });
                        });
    const QByteArray handshake =
        "GET /realtime/v1/websocket HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const QByteArray bye = clientFrame(0x8, closePayload(1000));
    const quint16 p = port;
    // Headers of 6, 8 and 14 bytes (7-bit, 16-bit and 64-bit lengths, each with its key).
    for (const qsizetype size : {5, 200, 70000}) {
        const QByteArray frame = clientFrame(0x1, QByteArray(size, 'm'));
        // Header sizes are 2 + 4 key bytes for a 7-bit length, 2 more for 16-bit, and 8 more for
        // 64-bit. Cuts from 1 to header + 1 cover every split inside the header and one inside the
        // payload.
        const qsizetype header = size < 126 ? 6 : size <= 0xFFFF ? 8 : 14;
        for (qsizetype cut = 1; cut <= header + 1; ++cut) {
            const QByteArray stream = serveWhile([&] {
                const int fd = testConnect(p);
                const QByteArray first = handshake + frame.first(cut);
                const QByteArray rest = frame.sliced(cut) + bye;
                ::send(fd, first.constData(), first.size(), MSG_NOSIGNAL);
                // 15 ms between the two sends makes it likely that they arrive in separate reads.
                std::this_thread::sleep_for(15ms);
                ::send(fd, rest.constData(), rest.size(), MSG_NOSIGNAL);
                const QByteArray all = testReceiveAll(fd, 3000);
                ::close(fd);
                return all;
            });
            const QList<Frame> got = serverFrames(stream);
            ASSERT_EQ(got.size(), 2) << "size " << size << " cut " << cut;
            EXPECT_EQ(got[0].payload, QByteArray::number(size)) << "size " << size << " cut " << cut;
            EXPECT_EQ(got[1].payload, closePayload(1000)) << "size " << size << " cut " << cut;
        }
    }
}

// A client that does not read is closed once too much waits for it, with a close frame behind
// what was queued that it finds when it reads again; nothing more is queued for it meanwhile.
TEST_F(HttpServerTest, AWebSocketClientThatDoesNotReadIsClosed) {
    constexpr int sent = 2000;
    bool connectedAfterFlood = true;
    server->onWebSocket(QStringLiteral("/realtime/v1/websocket"),
                        [&](WebSocketConnection *socket, const HttpRequest &) {
                            // Allows 64 KiB queued against 2000 messages of 16 KiB, about 31 MiB,
                            // all sent in one go inside the callback.
                            socket->setMaxBufferedBytes(64 * 1024);
                            // More than the kernel's buffers on both sides take.
                            for (int i = 0; i < sent; ++i)
                                socket->sendText(QByteArray(16 * 1024, 'f'));
                            // Read right after the loop, so the server must already have closed
                            // the socket during the sends.
                            connectedAfterFlood = socket->isConnected();
                        });
    const QByteArray handshake =
        "GET /realtime/v1/websocket HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    const quint16 p = port;
    const QByteArray stream = serveWhile([&] {
        const int fd = testConnect(p);
        ::send(fd, handshake.constData(), handshake.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(300ms); // not reading
        const QByteArray all = testReceiveAll(fd, 3000);
        ::close(fd);
        return all;
    });
    EXPECT_FALSE(connectedAfterFlood);
    const QList<Frame> got = serverFrames(stream);
    ASSERT_FALSE(got.isEmpty());
    // Fewer than half the messages arrive, so sends after the close were dropped rather than
    // queued.
    EXPECT_LT(got.size(), sent / 2);
    EXPECT_EQ(got.last().opcode, 0x8);
    EXPECT_EQ(got.last().payload, closePayload(1008, "The client did not read its messages in time."));
}

// A client that sends its head or body too slowly is answered 408 and let go, so that a few slow
// connections cannot hold the server's descriptors for as long as they like.
TEST_F(HttpServerTest, RequestsThatArriveTooSlowlyAnswer408) {
    // A head must arrive within 200 ms; a body gets 200 ms of grace and must then keep up 1000
    // bytes per second.
    HttpServer::Limits limits;
    limits.headTimeoutMs = 200;
    limits.bodyGraceMs = 200;
    limits.minBodyBytesPerSecond = 1000;
    server->setLimits(limits);
    // An unfinished head, 3 of 100 declared body bytes, and a chunk of 0x64 = 100 bytes with only
    // 3 sent.
    for (const QByteArray &request : {
             QByteArray("GET /fast HTTP/1.1\r\nHost: x\r\nX-Slow: "),
             QByteArray("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc"),
             QByteArray("POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n64\r\nabc"),
         }) {
        const QList<Answer> got = exchange(request);
        ASSERT_EQ(got.size(), 1) << request.constData();
        EXPECT_EQ(got[0].status, 408) << request.constData();
        EXPECT_TRUE(got[0].head.contains("Connection: close"));
    }
    EXPECT_EQ(echoCalls, 0);
    // A keep-alive connection waiting between requests is not a slow request.
    const quint16 p = port;
    // The 500 ms pause between two requests is longer than the 200 ms head timeout, yet both must
    // be answered 200.
    const QByteArray answers = serveWhile([p] {
        const int fd = testConnect(p);
        const QByteArray first = "GET /fast HTTP/1.1\r\nHost: x\r\n\r\n";
        ::send(fd, first.constData(), first.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(500ms);
        const QByteArray second = "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        ::send(fd, second.constData(), second.size(), MSG_NOSIGNAL);
        const QByteArray received = testReceiveAll(fd, 3000);
        ::close(fd);
        return received;
    });
    EXPECT_EQ(answers.count("HTTP/1.1 200"), 2) << answers.constData();
}

// Beyond its cap of open connections the server answers 503 and closes; a place that frees up
// is used again.
TEST_F(HttpServerTest, ConnectionsBeyondTheCapAnswer503) {
    HttpServer::Limits limits;
    limits.maxConnections = 2;
    server->setLimits(limits);
    const quint16 p = port;
    // Two connections are opened and held without sending anything; their descriptors stay open
    // until closed below.
    std::vector<int> held{serveWhile([p] { return testConnect(p); }),
                          serveWhile([p] { return testConnect(p); })};
    // Serves for 100 ms so that the server accepts both connections.
    serveUntil([] { return false; }, 100ms);
    EXPECT_EQ(server->openConnections(), 2);
    const QList<Answer> refused = exchange("GET /fast HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(refused.size(), 1);
    EXPECT_EQ(refused[0].status, 503);
    EXPECT_TRUE(refused[0].head.contains("Connection: close"));

    ::close(held.back());
    held.pop_back();
    // After one connection closes, the server needs time to notice before a new one fits under the
    // cap of 2.
    serveUntil([] { return false; }, 100ms);
    const QList<Answer> served = exchange("GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(served.size(), 1);
    EXPECT_EQ(served[0].status, 200);
    for (const int fd : held)
        ::close(fd);
}

// Out of file descriptors, accepting fails; the server waits and accepts again once descriptors
// are free, instead of retrying in a loop or never accepting again.
TEST_F(HttpServerTest, AcceptingResumesAfterRunningOutOfDescriptors) {
    HttpServer::Limits limits;
    // After a failed accept the server tries again every 50 ms.
    limits.acceptRetryMs = 50;
    server->setLimits(limits);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int client = testConnect(port); // waits in the listen queue until accepted
    ASSERT_GE(client, 0);
    // Every descriptor taken: the accept of the waiting client fails.
    int highest = 0;
    for (const QFileInfo &entry :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System))
        highest = std::max(highest, entry.fileName().toInt());
    rlimit tight = saved;
    // The limit is set 16 above the highest open descriptor found in /proc/self/fd, and the dup
    // loop then fills every remaining slot.
    tight.rlim_cur = static_cast<rlim_t>(highest + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    // dup fails once the limit is reached, leaving no descriptor for accept to use.
    for (int fd; (fd = ::dup(client)) >= 0;)
        fillers.push_back(fd);
    // With no descriptor free, the waiting client cannot be accepted during these 300 ms.
    serveUntil([] { return false; }, 300ms);
    EXPECT_EQ(server->openConnections(), 0);
    for (const int fd : fillers)
        ::close(fd);
    // Closing the fillers and restoring the limit frees descriptors, so the next retry must accept
    // the same client.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    const QByteArray request = "GET /fast HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // The client connected before the descriptors ran out, so a 200 here shows that its pending
    // connection was accepted afterwards.
    const QByteArray answer = serveWhile([client, &request] {
        ::send(client, request.constData(), request.size(), MSG_NOSIGNAL);
        const QByteArray received = testReceiveAll(client, 3000);
        ::close(client);
        return received;
    });
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
}

} // namespace
