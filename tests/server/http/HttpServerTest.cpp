#include "http/HttpServer.h"

#include "TestHttp.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QWebSocket>
#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace plimzet::server;

namespace {

using namespace std::chrono_literals;

// Runs a blocking client on another thread while this thread's event loop serves it.
template <typename F> auto serveWhile(F client) {
    auto future = std::async(std::launch::async, client);
    while (future.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return future.get();
}

struct Answer {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// Splits a byte stream of consecutive HTTP answers (each with Content-Length, or none for 204).
QList<Answer> answers(QByteArray stream) {
    QList<Answer> result;
    while (!stream.isEmpty()) {
        const qsizetype end = stream.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        Answer answer;
        answer.head = stream.first(end);
        answer.status = answer.head.mid(9, 3).toInt();
        const qsizetype at = answer.head.toLower().indexOf("content-length: ");
        const qsizetype length = at < 0 ? 0 : answer.head.mid(at + 16).split('\r').first().toLongLong();
        answer.body = stream.mid(end + 4, length);
        stream = stream.mid(end + 4 + length);
        result.append(answer);
    }
    return result;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        router.add("GET", QStringLiteral("/slow"),
                   [](const HttpRequest &request) -> QCoro::Task<HttpResponse> {
                       const int ms = request.queryValue(u"ms").value_or(QStringLiteral("0")).toInt();
                       co_await QCoro::sleepFor(std::chrono::milliseconds(ms));
                       co_return HttpResponse::text(200, "slow " + QByteArray::number(ms));
                   });
        router.add("GET", QStringLiteral("/fast"), [](const HttpRequest &) -> QCoro::Task<HttpResponse> {
            co_return HttpResponse::text(200, "fast");
        });
        router.add("POST", QStringLiteral("/echo"),
                   [this](const HttpRequest &request) -> QCoro::Task<HttpResponse> {
                       ++echoCalls;
                       co_return HttpResponse::text(200, request.body);
                   });
        router.add("GET", QStringLiteral("/throw"), [](const HttpRequest &) -> QCoro::Task<HttpResponse> {
            throw std::runtime_error("handler failed");
            co_return HttpResponse::noContent();
        });
        router.add(
            "GET", QStringLiteral("/header"), [](const HttpRequest &request) -> QCoro::Task<HttpResponse> {
                HttpResponse response = HttpResponse::text(200, "ok");
                response.setHeader("X-Echo", request.queryValue(u"value").value_or(QString()).toUtf8());
                co_return response;
            });
        server = std::make_unique<HttpServer>(router);
        server->setMaxBodyBytes(1024);
        port = server->listenOn(QHostAddress::LocalHost, 0);
        ASSERT_NE(port, 0);
    }

    QList<Answer> exchange(const QByteArray &bytes) {
        const quint16 p = port;
        return answers(serveWhile([bytes, p] { return testRawExchange(bytes, 3000, p); }));
    }

    Router router;
    std::unique_ptr<HttpServer> server;
    quint16 port = 0;
    int echoCalls = 0;
};

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInRequestOrder) {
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
    EXPECT_TRUE(got.last().head.contains("Connection: close"));
}

TEST_F(HttpServerTest, RequestArrivingInPiecesIsAssembled) {
    const quint16 p = port;
    const QByteArray received = serveWhile([p] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(p);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        for (const char *piece : {"POST /ec", "ho HTTP/1.1\r\nContent-Le",
                                  "ngth: 11\r\nConnection: close\r\n\r", "\nhello", " world"}) {
            ::send(fd, piece, strlen(piece), MSG_NOSIGNAL);
            std::this_thread::sleep_for(20ms);
        }
        QByteArray all;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            all.append(buffer, n);
        ::close(fd);
        return all;
    });
    const QList<Answer> got = answers(received);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].body, "hello world");
}

TEST_F(HttpServerTest, ChunkedBodyIsDecoded) {
    const QList<Answer> got =
        exchange("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                 "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n");
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(got[0].body, "hello world");
}

TEST_F(HttpServerTest, OversizedBodiesAnswer413WithoutReachingTheHandler) {
    for (const QByteArray &request :
         {QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 1025\r\n\r\n") + QByteArray(1025, 'x'),
          QByteArray("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n") +
              QByteArray(1024, 'x') + "\r\n1\r\nx\r\n0\r\n\r\n"}) {
        const QList<Answer> got = exchange(request);
        ASSERT_EQ(got.size(), 1);
        EXPECT_EQ(got[0].status, 413);
        EXPECT_TRUE(got[0].head.contains("application/json"));
        EXPECT_TRUE(got[0].body.contains("\"message\""));
    }
    EXPECT_EQ(echoCalls, 0);
    // A client that keeps sending a large body still gets to read the answer (no reset).
    const QList<Answer> large = exchange(
        QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 8000000\r\n\r\n") + QByteArray(8000000, 'z'));
    ASSERT_EQ(large.size(), 1);
    EXPECT_EQ(large[0].status, 413);
    const QList<Answer> atLimit =
        exchange(QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 1024\r\nConnection: close\r\n\r\n") +
                 QByteArray(1024, 'y'));
    ASSERT_EQ(atLimit.size(), 1);
    EXPECT_EQ(atLimit[0].status, 200);
}

TEST_F(HttpServerTest, CorsPreflightAndHeaders) {
    const QList<Answer> got =
        exchange("OPTIONS /rest/v1/anything HTTP/1.1\r\nOrigin: http://localhost:3000\r\n"
                 "Access-Control-Request-Method: PATCH\r\n"
                 "Access-Control-Request-Headers: apikey, x-custom\r\n\r\n"
                 "GET /fast HTTP/1.1\r\nOrigin: http://localhost:3000\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].status, 204);
    EXPECT_TRUE(got[0].head.contains("Access-Control-Allow-Origin: *"));
    EXPECT_TRUE(got[0].head.contains("Access-Control-Allow-Headers: apikey, x-custom"));
    EXPECT_TRUE(got[0].head.contains("PATCH"));
    EXPECT_EQ(got[1].status, 200);
    EXPECT_TRUE(got[1].head.contains("Access-Control-Allow-Origin: *"));
}

TEST_F(HttpServerTest, FailuresAnswerJsonAndKeepTheConnection) {
    const QList<Answer> got = exchange("GET /nowhere HTTP/1.1\r\n\r\n"
                                       "DELETE /fast HTTP/1.1\r\n\r\n"
                                       "GET /throw HTTP/1.1\r\n\r\n"
                                       "HEAD /fast HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(got.size(), 4);
    EXPECT_EQ(got[0].status, 404);
    EXPECT_EQ(got[1].status, 405);
    EXPECT_EQ(got[2].status, 500);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(got[i].head.contains("application/json")) << got[i].head.constData();
    EXPECT_EQ(got[3].status, 200);
    EXPECT_TRUE(got[3].head.contains("Content-Length: 4"));
    EXPECT_TRUE(got[3].body.isEmpty());
}

TEST_F(HttpServerTest, LineBreaksInHeaderValuesCannotAddHeaders) {
    const QList<Answer> got =
        exchange("GET /header?value=a%0d%0aSet-Cookie:%20stolen=1 HTTP/1.1\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(got.size(), 1);
    EXPECT_FALSE(got[0].head.contains("\r\nSet-Cookie")) << got[0].head.constData();
    EXPECT_TRUE(got[0].head.contains("X-Echo: a  Set-Cookie: stolen=1"));
    EXPECT_EQ(got[0].body, "ok");
}

TEST_F(HttpServerTest, MalformedRequestsAnswer400AndClose) {
    for (const QByteArray &request :
         {QByteArray("NONSENSE\r\n\r\n"), QByteArray("GET /fast HTTP/1.1\r\nno colon\r\n\r\n"),
          QByteArray("POST /echo HTTP/1.1\r\nContent-Length: -3\r\n\r\n"),
          QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 9\r\n\r\nhi"),
          QByteArray("get /fast HTTP/1.1\r\n\r\n")}) {
        const QList<Answer> got = exchange(request);
        ASSERT_EQ(got.size(), 1) << request.constData();
        EXPECT_EQ(got[0].status, 400) << request.constData();
        EXPECT_TRUE(got[0].head.contains("Connection: close"));
    }
}

TEST_F(HttpServerTest, WebSocketUpgradeReachesItsCallbackOnlyOnItsPath) {
    QString seenQuery;
    server->onWebSocket(QStringLiteral("/realtime/v1/websocket"), [&](QWebSocket *socket) {
        seenQuery = socket->requestUrl().query();
        QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &text) {
            socket->sendTextMessage(QStringLiteral("echo ") + text);
        });
    });
    QWebSocket client;
    QString reply;
    QObject::connect(&client, &QWebSocket::connected, &client,
                     [&] { client.sendTextMessage(QStringLiteral("hi")); });
    QObject::connect(&client, &QWebSocket::textMessageReceived, &client,
                     [&](const QString &text) { reply = text; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=k&vsn=2.0.0").arg(port)));
    for (int i = 0; i < 300 && reply.isEmpty(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(reply, "echo hi");
    EXPECT_EQ(seenQuery, "apikey=k&vsn=2.0.0");

    const QList<Answer> elsewhere =
        exchange("GET /other HTTP/1.1\r\nConnection: Upgrade, close\r\nUpgrade: websocket\r\n"
                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_EQ(elsewhere.size(), 1);
    EXPECT_EQ(elsewhere[0].status, 404);
}

} // namespace
