#pragma once

#include "pg/PgConnection.h"

#include <QCoroTask>

namespace plimzet::server {

// Applies the SQL files of server/db/migrations (compiled in as Qt resources under
// :/migrations, in file-name order) that the database has not seen yet, each in its own
// transaction, recording each in plimzet_internal.migrations (a schema no API exposes).
// Before any of them, a user that is not a superuser must already be a member of anon,
// authenticated and service_role (server/db/admin/prepare.sql); otherwise it throws
// std::runtime_error naming the script and applies no migration. A failed migration throws
// std::runtime_error with the server's message and is rolled back; the ones before it stay.
namespace Migrator {
QCoro::Task<QStringList> applyPending(PgConnection &connection); // names applied
}

} // namespace plimzet::server
