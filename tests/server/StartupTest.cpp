/*
 * Runs the built server program as a separate process and checks how it starts when asked to
 * listen on every interface. Each refused case must exit with status 2, name the missing option on
 * standard error and write nothing to standard output. The allowed case listens on loopback but
 * gives a public address and --allow-local-identity. Its standard output is read until the
 * start-up line about local identity appears, and the process is then terminated.
 */
#include "ServerProcess.h"
#include "TestBackend.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The program itself, as an operator starts it: refused off loopback with a sentence naming the
// option to set (exit status 2), and when the operator allows the local identity pages anyway, the
// start-up lines say so.
TEST(ServerStartupTest, AnExposedServerStartsOnlyWithTheOperatorsExplicitChoice) {
    const QString db = QString::fromUtf8(TestBackend::dbConninfo());
    const QString secret = QString::fromUtf8(TestBackend::jwtSecret());
    const QString exposed = QStringLiteral("--listen=0.0.0.0:%1").arg(ServerProcess::freePort());
    const struct {
        QStringList arguments;
        const char *names;
    } refused[] = {
        {{QStringLiteral("--db-url"), db, exposed}, "set --jwt-secret"},
        {{QStringLiteral("--db-url"), db, exposed, QStringLiteral("--allow-local-identity")},
         "set --jwt-secret"},
        {{QStringLiteral("--db-url"), db, exposed, QStringLiteral("--jwt-secret"), secret},
         "set --allow-local-identity"},
    };
    // Each refused program must exit by itself; waitForFinished fails after 10 s if it starts
    // serving instead.
    for (const auto &c : refused) {
        QProcess server;
        server.start(QStringLiteral(PLIMZET_SERVER_PROGRAM), c.arguments);
        ASSERT_TRUE(server.waitForFinished(10000)) << qPrintable(c.arguments.join(u' '));
        EXPECT_EQ(server.exitCode(), 2) << qPrintable(c.arguments.join(u' '));
        const QByteArray said = server.readAllStandardError();
        EXPECT_TRUE(said.contains(c.names)) << said.constData();
        EXPECT_TRUE(server.readAllStandardOutput().isEmpty()); // no keys printed, nothing served
    }

    QProcess allowed;
    allowed.start(QStringLiteral(PLIMZET_SERVER_PROGRAM),
                  {QStringLiteral("--db-url"), db, QStringLiteral("--jwt-secret"), secret,
                   QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(ServerProcess::freePort()),
                   QStringLiteral("--public-url"), QStringLiteral("http://192.0.2.10:8080"),
                   QStringLiteral("--allow-local-identity")});
    QByteArray out;
    // Output is read until the line appears or 30 s pass with nothing new; waitForReadyRead
    // returns false on timeout or exit, which ends the loop.
    while (!out.contains("local identity: ON") && allowed.waitForReadyRead(30000))
        out += allowed.readAllStandardOutput();
    EXPECT_TRUE(out.contains("local identity: ON (--allow-local-identity, unsafe")) << out.constData();
    // terminate sends SIGTERM, and the wait gives the program up to 15 s to stop.
    allowed.terminate();
    allowed.waitForFinished(15000);
}

} // namespace
