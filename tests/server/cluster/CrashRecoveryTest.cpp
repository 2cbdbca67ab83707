#include "ServerProcess.h"
#include "TestHttp.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// pg_ctl status on a data directory (as the postgres user when we are root): 0 while it runs.
int clusterStatus(const QString &pgData) {
    QStringList arguments{QStringLiteral("/usr/lib/postgresql/15/bin/pg_ctl"), QStringLiteral("status"),
                          QStringLiteral("-D"), pgData};
    if (::geteuid() == 0)
        arguments =
            QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + arguments;
    QProcess process;
    process.start(::geteuid() == 0 ? QStringLiteral("runuser") : arguments.takeFirst(), arguments);
    process.waitForFinished(10000);
    return process.exitCode();
}

// A server that dies without a word (SIGKILL, or a crash) leaves its embedded cluster running; the
// next start on the same data directory takes that cluster over, serves, and stops it on its way out.
TEST(CrashRecoveryTest, TheNextStartAdoptsTheClusterOfAKilledServer) {
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/plimzet-crash-XXXXXX"));
    ASSERT_TRUE(scratch.isValid());
    ::chmod(QFile::encodeName(scratch.path()).constData(), 0755);
    const QString dataDir = scratch.path() + QStringLiteral("/data");
    const QByteArray secret = "crash-recovery-test-secret-0123456789abcdef";
    const QStringList ownCluster{QStringLiteral("--data-dir"), dataDir};

    ServerProcess first({}, secret, ownCluster);
    first.start();
    first.kill();
    ASSERT_EQ(clusterStatus(dataDir + QStringLiteral("/pg")), 0) << "the killed server's cluster runs on";

    ServerProcess second({}, secret, ownCluster);
    second.start();
    // Ready: its database answers and realtime listens, on the cluster it took over.
    EXPECT_EQ(testHttp("GET", "/health/ready", {}, {}, second.port()).status, 200);
    EXPECT_TRUE(second.stop());
    EXPECT_NE(clusterStatus(dataDir + QStringLiteral("/pg")), 0) << "a stopped server stops its cluster";
}

} // namespace
