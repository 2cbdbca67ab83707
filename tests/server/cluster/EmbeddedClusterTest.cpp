#include "cluster/EmbeddedCluster.h"

#include "TestAwait.h"
#include "TestDb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace plimzet::server;

namespace {

// A cluster of its own in a scratch folder the postgres user can reach (when we are root).
TEST(EmbeddedClusterTest, CreatesStartsIsExclusiveAndStops) {
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/plimzet-cluster-XXXXXX"));
    ASSERT_TRUE(scratch.isValid());
    ::chmod(QFile::encodeName(scratch.path()).constData(), 0755);
    const QString dataDir = scratch.path() + QStringLiteral("/data");
    const quint16 port = 54399;
    QByteArray conninfo;
    {
        EmbeddedCluster cluster(dataDir, port);
        awaitTask(cluster.start(), std::chrono::seconds(120));
        conninfo = cluster.conninfo();
        EXPECT_EQ(TestDb(conninfo).scalar("select current_setting('listen_addresses')"), "");

        EmbeddedCluster second(dataDir, port);
        try {
            awaitTask(second.start());
            ADD_FAILURE() << "a second server was let into a running cluster";
        } catch (const std::runtime_error &error) {
            EXPECT_NE(std::string(error.what()).find("another plimzet-server"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(TestDb(conninfo).scalar("select 1"), "1"); // the refused one stopped nothing
    }
    EXPECT_THROW(TestDb{conninfo}, std::runtime_error); // leaving scope stopped it

    EmbeddedCluster again(dataDir, port);
    awaitTask(again.start(), std::chrono::seconds(60)); // the existing cluster starts again
    EXPECT_EQ(TestDb(again.conninfo()).scalar("select 2"), "2");
}

} // namespace
