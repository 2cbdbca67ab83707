/*
 * Starts two server processes on the same database with the same secret, public URL and options,
 * then checks that clients can use them interchangeably. A realtime subscriber on one process sees
 * a plimzet sent through the other. A session made on one is accepted, rotated and ended on the
 * other. The per-recipient rate limit counts sends to both. Each test addresses each process by
 * its own port.
 */
#include "ServerProcess.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestFriends.h"
#include "TestHttp.h"
#include "TestUsers.h"
#include "auth/AuthFlows.h"
#include "realtime/TestSocket.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <future>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Two server programs on one database, as behind a load balancer: nothing a client relies on may
// live in one process only.
class ScaleOutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A public address that is not loopback: the local identity pages the tests sign in with
        // are served there only when allowed explicitly.
        const QStringList sameAddress{QStringLiteral("--public-url"), QStringLiteral("http://plimzet.test"),
                                      QStringLiteral("--pool-size"), QStringLiteral("2"),
                                      QStringLiteral("--allow-local-identity")};
        // Both processes get the same secret and options, so the tests expect a key or token
        // issued by one to be accepted by the other.
        a = new ServerProcess(TestBackend::dbConninfo(), TestBackend::jwtSecret(), sameAddress);
        b = new ServerProcess(TestBackend::dbConninfo(), TestBackend::jwtSecret(), sameAddress);
        a->start();
        b->start();
    }
    static void TearDownTestSuite() {
        delete a;
        delete b;
    }

    // a's anon key is used for both ports, since both processes have the same secret.
    static TestHeaders headers(const QByteArray &accessToken) {
        return {{"apikey", a->anonKey()},
                {"authorization", "Bearer " + accessToken},
                {"content-type", "application/json"}};
    }
    // Posts plimzetTo's JSON for the recipient to the send function on the given port, authorised
    // as the sender.
    static TestHttpResponse send(const TestUser &from, const TestUser &to, quint16 port) {
        return testHttp("POST", "/functions/v1/send-plimzet", headers(from.accessToken),
                        QJsonDocument(plimzetTo(to)).toJson(QJsonDocument::Compact), port);
    }

    static inline ServerProcess *a = nullptr;
    static inline ServerProcess *b = nullptr;
};

TEST_F(ScaleOutTest, ASubscriberOnOneProcessReceivesAPlimzetSentThroughTheOther) {
    const auto [sender, receiver] = createTestFriends();
    // The socket, speaking protocol version 2.0.0, is opened on process a only.
    TestSocket socket(QStringLiteral("2.0.0"), a->anonKey(), std::nullopt, a->port());
    ASSERT_TRUE(socket.isOpen());
    const QString topic = QStringLiteral("realtime:inbox");
    const QJsonArray changes{QJsonObject{{"event", "INSERT"},
                                         {"schema", "public"},
                                         {"table", "plimzets"},
                                         {"filter", QStringLiteral("to_user=eq.%1").arg(receiver.id)}}};
    const TestFrame joined = socket.join(topic, changes, receiver.accessToken);
    ASSERT_EQ(joined.payload.value("status").toString(), QStringLiteral("ok")) << joined.raw.toStdString();

    // The send goes to b. The subscriber on a must receive the insert within 5 s, with the send's
    // id and the sender as from_user.
    const TestHttpResponse sent = send(sender, receiver, b->port());
    ASSERT_EQ(sent.status, 200) << sent.body.constData();
    const std::optional<TestFrame> change = socket.nextOn(topic, QStringLiteral("postgres_changes"), 5000);
    ASSERT_TRUE(change.has_value()) << "no change reached the subscriber on the other process";
    const QJsonObject record = change->payload["data"]["record"].toObject();
    EXPECT_EQ(record.value("id").toString(), sent.json()["id"].toString());
    EXPECT_EQ(record.value("from_user").toString(), sender.id);
}

// A session made on one process works on the other: its access token, its refresh token (which
// rotates there), and a sign-out there ends it everywhere.
TEST_F(ScaleOutTest, ASessionFromOneProcessIsHonouredByTheOther) {
    // The session is made on a; everything after it except the last refresh goes to b.
    const QJsonObject session = AuthFlows::appleSession(uniqueEmail(QStringLiteral("scale-auth")), a->port());
    const QByteArray access = session.value("access_token").toString().toUtf8();
    const QString refresh = session.value("refresh_token").toString();
    ASSERT_FALSE(access.isEmpty());
    ASSERT_FALSE(refresh.isEmpty());

    // b accepts a's access token both on the user endpoint and on REST.
    const TestHttpResponse user = testHttp("GET", "/auth/v1/user", headers(access), {}, b->port());
    EXPECT_EQ(user.status, 200) << user.body.constData();
    EXPECT_EQ(user.json()["id"].toString(), session["user"]["id"].toString());
    EXPECT_EQ(testHttp("GET", "/rest/v1/profiles?select=id", headers(access), {}, b->port()).status, 200);

    // Refreshing on b must issue a refresh token different from the old one.
    const TestHttpResponse rotated =
        AuthFlows::token("refresh_token", {{"refresh_token", refresh}}, true, b->port());
    ASSERT_EQ(rotated.status, 200) << rotated.body.constData();
    const QByteArray newAccess = rotated.json()["access_token"].toString().toUtf8();
    const QString newRefresh = rotated.json()["refresh_token"].toString();
    EXPECT_NE(newRefresh, refresh);

    // After logging out on b with the rotated access token, refreshing the rotated refresh token
    // on a is refused with 400, so the sign-out took effect on a as well.
    EXPECT_EQ(testHttp("POST", "/auth/v1/logout", headers(newAccess), {}, b->port()).status, 204);
    const TestHttpResponse afterLogout =
        AuthFlows::token("refresh_token", {{"refresh_token", newRefresh}}, true, a->port());
    EXPECT_EQ(afterLogout.status, 400) << afterLogout.body.constData();
}

// The per-recipient limit (10 a minute) counts what both processes stored, also when the sends
// arrive at both at once (for a fresh process, before it has read which functions exist).
TEST_F(ScaleOutTest, RateLimitsHoldAcrossProcesses) {
    const auto [sender, receiver] = createTestFriends();
    std::vector<std::future<int>> statuses;
    // Fourteen sends start at once, each on its own thread, with even indexes going to a and odd
    // ones to b. With a limit of 10 a minute, exactly 10 must get 200 and 4 must get 429, however
    // they interleave.
    for (int i = 0; i < 14; ++i) {
        const quint16 port = i % 2 == 0 ? a->port() : b->port();
        statuses.push_back(
            std::async(std::launch::async, [&, port] { return send(sender, receiver, port).status; }));
    }
    int accepted = 0;
    int limited = 0;
    QList<int> codes;
    for (auto &status : statuses) {
        const int code = status.get();
        codes.append(code);
        accepted += code == 200 ? 1 : 0;
        limited += code == 429 ? 1 : 0;
    }
    EXPECT_EQ(accepted, 10);
    EXPECT_EQ(limited, 4) << QDebug::toString(codes).toStdString();
    // The database must hold exactly the 10 accepted rows from this sender, so a refused send
    // stored nothing.
    EXPECT_EQ(TestDb().scalar("select count(*) from public.plimzets where from_user = $1::uuid",
                              {sender.id.toUtf8()}),
              "10");
}

} // namespace
