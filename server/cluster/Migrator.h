#pragma once

#include "pg/PgConnection.h"

#include <QCoroTask>

namespace plimzet::server {

// Applies the SQL files of server/db/migrations (compiled in as Qt resources under
// :/migrations, in file-name order) that the database has not seen yet, each in its own
// transaction, recording each in plimzet_internal.migrations (a schema no API exposes).
namespace Migrator {
QCoro::Task<QStringList> applyPending(PgConnection &connection); // names applied
}

} // namespace plimzet::server
