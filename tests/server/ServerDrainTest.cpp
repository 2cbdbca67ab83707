#include "OwnServerConfig.h"
#include "Server.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestHttp.h"
#include "TestServe.h"
#include "TestUsers.h"

#include <QWebSocket>
#include <future>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace plimzet::server;
using namespace std::chrono_literals;

namespace {

// A server of the test's own on the test database, with an edge function that takes its time.
class ServerDrainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TestDb db;
        db.query(
            "create or replace function edge.drain_test_sleep(body jsonb) returns jsonb language sql "
            "as $$ select jsonb_build_object('slept', true) from pg_sleep((body->>'ms')::float / 1000) $$");
        db.query("revoke all on function edge.drain_test_sleep(jsonb) from public");
        db.query("grant execute on function edge.drain_test_sleep(jsonb) to authenticated");
    }
    static void TearDownTestSuite() { TestDb().query("drop function edge.drain_test_sleep(jsonb)"); }

    void SetUp() override {
        config = ownServerConfig();
        server = std::make_unique<Server>(config);
        awaitTask(server->start(), 60s);
        port = server->port();
        // A user who exists: the server refuses tokens of users it does not know.
        token = createTestUser(uniqueEmail("drain")).accessToken;
    }

    // A request that sleeps `ms` in the database, sent from another thread.
    std::future<QByteArray> slowRequest(int ms) {
        const QByteArray body = "{\"ms\":" + QByteArray::number(ms) + "}";
        const QByteArray request =
            "POST /functions/v1/drain-test-sleep HTTP/1.1\r\nHost: x\r\napikey: " + config.anonKey() +
            "\r\nAuthorization: Bearer " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n\r\n" + body;
        const quint16 p = port;
        return std::async(std::launch::async, [request, p] { return testRawExchange(request, 10000, p); });
    }

    ServerConfig config;
    std::unique_ptr<Server> server;
    quint16 port = 0;
    QByteArray token;
};

// A drain lets the request in flight finish and closes its connection, accepts no new connection,
// and tells WebSocket clients the server is going away (1001).
TEST_F(ServerDrainTest, RequestsInFlightFinishAndWebSocketsAreToldTheServerGoesAway) {
    QWebSocket socket;
    std::optional<QWebSocketProtocol::CloseCode> closeCode;
    QObject::connect(&socket, &QWebSocket::disconnected, &socket, [&] { closeCode = socket.closeCode(); });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=2.0.0")
                         .arg(port)
                         .arg(QString::fromUtf8(config.anonKey()))));
    ASSERT_TRUE(serveUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 10s));

    std::future<QByteArray> inFlight = slowRequest(600);
    serveUntil([] { return false; }, 200ms); // the request reaches its handler
    QCoro::Task<void> draining = server->drain(10s);

    const int late = serveWhile([this] { return testConnect(port); });
    EXPECT_LT(late, 0) << "a connection was accepted while draining";
    if (late >= 0)
        ::close(late);

    ASSERT_TRUE(serveUntil([&] { return inFlight.wait_for(0ms) == std::future_status::ready; }, 10s));
    const QByteArray answer = inFlight.get();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.constData();
    EXPECT_TRUE(answer.contains("Connection: close"));
    EXPECT_TRUE(answer.contains("\"slept\": true")) << answer.constData();

    ASSERT_TRUE(serveUntil([&] { return closeCode.has_value(); }, 10s));
    EXPECT_EQ(*closeCode, QWebSocketProtocol::CloseCodeGoingAway);
    awaitTask(std::move(draining), 10s);
}

// A request that outlasts the grace period does not hold the stop up.
TEST_F(ServerDrainTest, TheGracePeriodBoundsTheWait) {
    std::future<QByteArray> hanging = slowRequest(5000);
    serveUntil([] { return false; }, 200ms);
    awaitTask(server->drain(300ms), 3s);
    serveUntil([&] { return hanging.wait_for(0ms) == std::future_status::ready; }, 10s);
    EXPECT_FALSE(hanging.get().startsWith("HTTP/1.1 200")); // cut off, not answered late
}

} // namespace
