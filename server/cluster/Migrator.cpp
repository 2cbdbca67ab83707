/*
 * Applies the compiled-in SQL migrations to a database, skipping those already recorded there,
 * while holding a session advisory lock shared by every server. applyPending creates the
 * bookkeeping schema and table, reads the recorded names and checksums, and checks the platform
 * roles. It then runs each resource file in name order, in its own transaction together with the
 * row that records it. Any failure still releases the lock when the connection is open, and is
 * then rethrown; migrations committed before it remain.
 */
#include "Migrator.h"

#include "Logging.h"
#include "pg/PgError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <stdexcept>

// Resources of a static library must be registered explicitly (from the global namespace).
static void loadMigrationResources() {
    Q_INIT_RESOURCE(migrations);
}

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// Serialises servers migrating the same database at once.
constexpr const char *kLockKey = "7071126041";

// A user that is not a superuser cannot create service_role (it bypasses row-level security)
// and cannot switch to the API roles unless it is a member: both come from the administrator's
// script. Checked before any migration so that such a start fails with what to do instead of a
// migration's own error halfway through, or requests failing later.
QCoro::Task<void> checkPlatformRoles(PgConnection &connection) {
    // The aggregate always yields one row. Its second column is null when nothing is missing: that
    // is when current_user is a superuser, so the where clause is false for every role, or when it
    // is a member of all three. A role that does not exist counts as missing.
    PgStatement missing{
        "select current_user, string_agg(r, ', ' order by r) from unnest(array['anon', 'authenticated', "
        "'service_role']) as r where not (select rolsuper from pg_roles where rolname = current_user) and "
        "case when exists (select from pg_roles where rolname = r) then not pg_has_role(current_user, r, "
        "'member') else true end"};
    const PgResult result = co_await connection.exec(std::move(missing));
    if (result.rowCount() == 1 && !result.isNull(0, 1))
        throw std::runtime_error(
            u"the database user %1 is not a superuser and is not a member of the roles %2: a superuser must "
            u"run server/db/admin/prepare.sql on this database once (see \"Running plimzet-server\" in the "
            u"README)"_s.arg(QString::fromUtf8(result.value(0, 0)), QString::fromUtf8(result.value(0, 1)))
                .toStdString());
}

} // namespace

namespace Migrator {

QCoro::Task<QStringList> applyPending(PgConnection &connection) {
    loadMigrationResources();
    // The lock is taken before the table is created, so servers starting together wait for each
    // other instead of creating it or applying migrations at the same time. pg_advisory_lock
    // blocks until the lock is free.
    co_await connection.execScript(
        QByteArray("select pg_advisory_lock(") + kLockKey +
        ");"
        "create schema if not exists plimzet_internal;"
        "create table if not exists plimzet_internal.migrations ("
        " name text primary key, checksum text not null, applied_at timestamptz not null default now());"
        "revoke all on schema plimzet_internal from public;");

    // C++ forbids co_await inside a catch handler, so the exception is stored and handled after
    // the try; this lets the unlock below run on every path.
    std::exception_ptr failure;
    QStringList applied;
    try {
        PgStatement known{"select name, checksum from plimzet_internal.migrations"};
        const PgResult rows = co_await connection.exec(std::move(known));
        // Runs even when no migration is pending, so a start by a user without the roles fails
        // here every time.
        co_await checkPlatformRoles(connection);
        QHash<QString, QByteArray> checksums;
        for (int row = 0; row < rows.rowCount(); ++row)
            checksums.insert(QString::fromUtf8(rows.value(row, 0)), rows.value(row, 1));

        const QDir dir(u":/migrations"_s);
        for (const QString &name : dir.entryList({u"*.sql"_s}, QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read migration " + name.toStdString());
            const QByteArray sql = file.readAll();
            // Hex SHA-256 of the file's bytes, so any edit, even whitespace, changes it.
            const QByteArray checksum = QCryptographicHash::hash(sql, QCryptographicHash::Sha256).toHex();
            // A recorded migration is never run again; a differing checksum only logs a warning.
            if (checksums.contains(name)) {
                if (checksums.value(name) != checksum)
                    qCWarning(lcCluster, "migration %s changed after it was applied; not applied again",
                              qPrintable(name));
                continue;
            }
            std::exception_ptr migrationFailure;
            try {
                // The newline before the added ";" ends a final statement that lacks its
                // semicolon, even when the file ends in a "--" comment. The record insert runs
                // inside the same transaction, so the migration and its record commit together or
                // not at all.
                co_await connection.execScript("begin;\n" + sql + "\n;");
                PgStatement record{"insert into plimzet_internal.migrations (name, checksum) values ($1, $2)",
                                   {name.toUtf8(), checksum}};
                co_await connection.exec(std::move(record));
                co_await connection.execScript("commit;");
                applied.append(name);
            } catch (const PgError &error) {
                // With a detail the message reads, for example, "migration 0003_x.sql failed:
                // <message> (<detail>)"; without one the parenthesis is left out.
                migrationFailure = std::make_exception_ptr(std::runtime_error(
                    u"migration %1 failed: %2%3"_s
                        .arg(name, error.message,
                             error.detail.isEmpty() ? QString() : u" ("_s + error.detail + QLatin1Char(')'))
                        .toStdString()));
            }
            if (migrationFailure) {
                // Rollback is sent only when the connection is still open and inside a
                // transaction; a connection that was lost has nothing left to undo.
                if (connection.isOpen() && connection.inTransaction())
                    co_await connection.execScript("rollback;");
                std::rethrow_exception(migrationFailure);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // A session advisory lock ends with its session, so a closed connection needs no unlock.
    if (connection.isOpen())
        co_await connection.execScript(QByteArray("select pg_advisory_unlock(") + kLockKey + ");");
    if (failure)
        std::rethrow_exception(failure);
    co_return applied;
}

} // namespace Migrator

} // namespace plimzet::server
