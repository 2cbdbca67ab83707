#include "cluster/Migrator.h"

#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"

#include <QDir>
#include <QRandomGenerator>
#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

// Applies the compiled-in migrations to a database of its own, twice.
TEST(MigratorTest, AppliesEachMigrationOnceInNameOrder) {
    TestDb admin;
    const QByteArray name =
        "plimzet_migrator_" + QByteArray::number(QRandomGenerator::system()->generate(), 16);
    admin.query("create database " + name);
    std::exception_ptr failure;
    try {
        const QByteArray conninfo = TestBackend::dbConninfo().replace("dbname=postgres", "dbname=" + name);
        PgConnection connection(conninfo);
        awaitTask(connection.open());
        const QStringList first = awaitTask(Migrator::applyPending(connection));
        const QStringList second = awaitTask(Migrator::applyPending(connection));

        const QStringList files = QDir(QStringLiteral(":/migrations"))
                                      .entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
        ASSERT_FALSE(files.isEmpty());
        EXPECT_EQ(first, files);
        EXPECT_TRUE(second.isEmpty());
        TestDb db(conninfo);
        EXPECT_EQ(db.scalar("select count(*) from plimzet_internal.migrations"),
                  QByteArray::number(files.size()));
        EXPECT_EQ(db.scalar("select has_schema_privilege('anon', 'plimzet_internal', 'usage')"), "f");
    } catch (...) {
        failure = std::current_exception();
    }
    admin.query("drop database " + name + " with (force)");
    if (failure)
        std::rethrow_exception(failure);
}

TEST(MigratorTest, TheRunningServersDatabaseHasNothingPending) {
    PgConnection connection(TestBackend::dbConninfo());
    awaitTask(connection.open());
    EXPECT_TRUE(awaitTask(Migrator::applyPending(connection)).isEmpty());
}

} // namespace
