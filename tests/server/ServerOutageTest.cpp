/*
 * Starts a private database cluster in a temporary directory and a server against it with a pool
 * of two, then stops and restarts the cluster underneath the running server. The status helper
 * returns the HTTP status, or 0 when the request throws, so that polling with serveUntil can keep
 * going through refused or reset connections. The test first joins a realtime channel for inserts
 * into plimzets and waits for one change. It then stops the database and checks readiness,
 * liveness and a REST answer, restarts the database, and expects the same checks to recover. The
 * subscription, made before the outage, must deliver a second change without a new join.
 */
#include "Server.h"
#include "TestAwait.h"
#include "TestDb.h"
#include "TestHttp.h"
#include "TestServe.h"
#include "cluster/EmbeddedCluster.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWebSocket>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace plimzet::server;
using namespace std::chrono_literals;

namespace {

// A whole server on a database of its own that goes away and comes back: while it is away the
// server stays alive, says it is not ready and answers 503 in bounded time; once it is back the
// server is ready again by itself, its first requests succeed, and a realtime subscription made
// before the outage goes on receiving changes.
class ServerOutageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT here ends the test before any cluster is started.
        ASSERT_TRUE(scratch.isValid());
        ::chmod(QFile::encodeName(scratch.path()).constData(), 0755);
        // The cluster's data lives under the scratch directory, which QTemporaryDir removes when
        // the fixture is destroyed.
        cluster = std::make_unique<EmbeddedCluster>(scratch.path() + QStringLiteral("/data"), 54397);
        awaitTask(cluster->start(), 120s);
        // Listening on port 0 lets the system choose a free port, which is read back through
        // port() once the server has started.
        config =
            ServerConfig::fromArguments({QStringLiteral("plimzet-server"), QStringLiteral("--db-url"),
                                         QString::fromUtf8(cluster->conninfo()), QStringLiteral("--listen"),
                                         QStringLiteral("127.0.0.1:0"), QStringLiteral("--jwt-secret"),
                                         QStringLiteral("outage-test-secret-0123456789-abcdefghijkl"),
                                         QStringLiteral("--pool-size"), QStringLiteral("2")});
        server = std::make_unique<Server>(config);
        awaitTask(server->start(), 120s);
        port = server->port();
    }

    // Members are destroyed in reverse order of declaration, so the server goes before the cluster
    // and the cluster before the scratch directory. Stopping the server here first ends its work
    // while the database still exists.
    void TearDown() override {
        if (server)
            server->stop();
    }

    // Port, path and key are copied into the lambda, and the service role key is sent both as
    // apikey and as bearer. Any exception, such as a refused connection during the outage, is
    // reported as status 0 so that a polling loop simply tries again.
    int status(const QByteArray &path) {
        const quint16 p = port;
        const QByteArray key = config.serviceRoleKey();
        return serveWhile([p, path, key] {
            try {
                return testHttp("GET", path, {{"apikey", key}, {"Authorization", "Bearer " + key}}, {}, p)
                    .status;
            } catch (const std::exception &) {
                return 0;
            }
        });
    }

    // Two users with profiles and a plimzet from one to the other; its trigger announces it.
    void insertPlimzet(TestDb &db) {
        // Uses the from and to ids set at the start of the test; each insert fires the trigger
        // that the realtime subscription listens for.
        db.query("insert into public.plimzets (from_user, to_user, emoji, settings) values ($1, $2, '🎉', "
                 "'{\"intensity\":\"tiny\",\"duration\":\"brief\"}')",
                 {from, to});
    }

    QTemporaryDir scratch{QDir::tempPath() + QStringLiteral("/plimzet-outage-XXXXXX")};
    std::unique_ptr<EmbeddedCluster> cluster;
    ServerConfig config;
    std::unique_ptr<Server> server;
    quint16 port = 0;
    // The ids of the two users, filled in at the start of the test and used by insertPlimzet.
    QByteArray from, to;
};

TEST_F(ServerOutageTest, DatabaseRestartIsSurvivedWhole) {
    {
        TestDb db(cluster->conninfo());
        // Each user gets a profile whose handle comes from the md5 of its id, so handles differ
        // between users and between runs.
        for (QByteArray *id : {&from, &to}) {
            *id = db.scalar("insert into auth.users (aud, role, email) values ('authenticated', "
                            "'authenticated', gen_random_uuid() || '@example.test') returning id");
            db.query("insert into public.profiles (id, handle, display_name) values ($1::uuid, 'o' || "
                     "substr(md5($1::text), 1, 12), 'Outage')",
                     {*id});
        }
    }
    EXPECT_EQ(status("/health/ready"), 200);

    QWebSocket socket;
    int joined = 0, changes = 0;
    // Frames are JSON arrays whose fourth element is the event and fifth the payload. An ok reply
    // counts as a join, and each postgres_changes frame counts as one delivered change.
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [&](const QString &text) {
        const QJsonArray frame = QJsonDocument::fromJson(text.toUtf8()).array();
        if (frame.at(3) == QJsonValue(QStringLiteral("phx_reply")) &&
            frame.at(4)[u"status"] == QJsonValue(QStringLiteral("ok")))
            ++joined;
        else if (frame.at(3) == QJsonValue(QStringLiteral("postgres_changes")))
            ++changes;
    });
    const QString key = QString::fromUtf8(config.serviceRoleKey());
    // The join is sent from the connected handler, so it cannot go out before the socket is open.
    QObject::connect(&socket, &QWebSocket::connected, &socket, [&] {
        const QJsonObject change{{"event", "INSERT"}, {"schema", "public"}, {"table", "plimzets"}};
        const QJsonObject payload{{"config", QJsonObject{{"postgres_changes", QJsonArray{change}}}},
                                  {"access_token", key}};
        const QJsonArray join{"1", "1", "realtime:outage", "phx_join", payload};
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(join).toJson(QJsonDocument::Compact)));
    });
    socket.open(QUrl(
        QStringLiteral("ws://127.0.0.1:%1/realtime/v1/websocket?apikey=%2&vsn=2.0.0").arg(port).arg(key)));
    // Waiting for the ok reply before inserting makes sure the subscription exists when the first
    // change happens.
    ASSERT_TRUE(serveUntil([&] { return joined == 1; }, 10s));
    {
        TestDb db(cluster->conninfo());
        insertPlimzet(db);
    }
    ASSERT_TRUE(serveUntil([&] { return changes == 1; }, 10s));

    cluster->stop();
    // Readiness must drop to 503 within 20 s of the database stopping, while the server process
    // itself keeps running.
    EXPECT_TRUE(serveUntil([&] { return status("/health/ready") == 503; }, 20s));
    EXPECT_EQ(status("/health"), 200); // alive all the same
    EXPECT_EQ(status("/rest/v1/profiles?select=id"), 503);

    // The cluster restarts on the same data directory and port, so the conninfo the server holds
    // is still valid.
    awaitTask(cluster->start(), 60s);
    // Nothing in the test tells the server that the database is back, so a return to 200 shows it
    // reconnects by itself.
    EXPECT_TRUE(serveUntil([&] { return status("/health/ready") == 200; }, 30s));
    EXPECT_EQ(status("/rest/v1/profiles?select=id"), 200);
    {
        TestDb db(cluster->conninfo());
        insertPlimzet(db);
    }
    // Reaching 2 means the second insert was delivered over the same socket. The join is only sent
    // from the connected handler, so no new join took place.
    EXPECT_TRUE(serveUntil([&] { return changes == 2; }, 10s)) << "the subscription did not survive";
    EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
}

} // namespace
