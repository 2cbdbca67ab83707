#include "TestAwait.h"
#include "TestDb.h"
#include "cluster/EmbeddedCluster.h"
#include "cluster/Migrator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace plimzet::server;

namespace {

QByteArray adminScript() {
    QFile file(QStringLiteral(PLIMZET_SOURCE_DIR "/server/db/admin/prepare.sql"));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the admin script");
    return file.readAll();
}

// A fresh cluster of its own (the shared test cluster already has the platform roles), a
// database owned by a user with CREATEROLE but no superuser rights, as on a managed service.
TEST(NonSuperuserTest, MigratesAfterTheAdminScriptAndNotBefore) {
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/plimzet-nonsuper-XXXXXX"));
    ASSERT_TRUE(scratch.isValid());
    ::chmod(QFile::encodeName(scratch.path()).constData(), 0755);
    EmbeddedCluster cluster(scratch.path() + QStringLiteral("/data"), 54398);
    awaitTask(cluster.start(), std::chrono::seconds(120));
    const QByteArray superuser = cluster.conninfo();
    TestDb(superuser).query("create role plimzet_owner login createrole");
    TestDb(superuser).query("create database plimzet owner plimzet_owner");
    const QByteArray asSuperuser = QByteArray(superuser).replace("dbname=postgres", "dbname=plimzet");
    const QByteArray asOwner =
        QByteArray(superuser).replace("user=postgres dbname=postgres", "user=plimzet_owner dbname=plimzet");

    {
        PgConnection connection(asOwner);
        awaitTask(connection.open());
        try {
            awaitTask(Migrator::applyPending(connection));
            ADD_FAILURE() << "migrated as a non-superuser without the admin script";
        } catch (const std::runtime_error &error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("plimzet_owner is not a superuser"), std::string::npos) << message;
            EXPECT_NE(message.find("anon, authenticated, service_role"), std::string::npos) << message;
            EXPECT_NE(message.find("server/db/admin/prepare.sql"), std::string::npos) << message;
        }
        EXPECT_EQ(TestDb(asOwner).scalar("select count(*) from pg_roles where rolname = 'service_role'"),
                  "0");
    }

    const QByteArray script = adminScript();
    TestDb(asSuperuser).query(script);
    TestDb(asSuperuser).query(script); // a second run changes nothing and does not fail

    PgConnection connection(asOwner);
    awaitTask(connection.open());
    const QStringList applied = awaitTask(Migrator::applyPending(connection));
    EXPECT_EQ(
        applied,
        QDir(QStringLiteral(":/migrations")).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name));
    EXPECT_TRUE(awaitTask(Migrator::applyPending(connection)).isEmpty()); // the next start

    TestDb owner(asOwner);
    EXPECT_EQ(owner.scalar("select string_agg(rolname || ':' || rolbypassrls::int || rolcanlogin::int || "
                           "rolinherit::int, ' ' "
                           "order by rolname) from pg_roles where rolname in "
                           "('anon', 'authenticated', 'service_role', 'authenticator')"),
              "anon:000 authenticated:000 authenticator:010 service_role:100");
    EXPECT_EQ(owner.scalar("select pg_has_role('authenticator', 'service_role', 'member') and "
                           "pg_has_role('plimzet_owner', 'authenticated', 'member')"),
              "t");
    // What a request does: switch to an API role in a transaction and go through the policies
    // and an edge function (which runs as the owner of the tables).
    owner.query("begin");
    EXPECT_EQ(owner.scalar("select set_config('role', 'authenticated', true) || "
                           "(select count(*) from public.profiles)"),
              "authenticated0");
    try {
        owner.query("select edge.send_plimzet('{}'::jsonb)");
        ADD_FAILURE() << "an edge function ran without a signed-in user";
    } catch (const std::runtime_error &error) {
        EXPECT_NE(std::string(error.what()).find("PT401"), std::string::npos) << error.what();
    }
    owner.query("rollback");
    owner.query("begin");
    EXPECT_EQ(owner.scalar("select set_config('role', 'service_role', true) || "
                           "(select count(*) from auth.users)"),
              "service_role0");
    owner.query("rollback");
}

} // namespace
