#pragma once

#include "PgResult.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace plimzet::server {

// SQL text the services build around their statements. Identifiers are quoted here and nowhere
// else; values always travel as statement parameters.

// "name" with every inner '"' doubled, as UTF-8. The caller rejects a NUL first: PostgreSQL cuts an
// identifier there, and this function does not know which error the caller's client expects.
QByteArray quoteIdentifier(QStringView name);

// The statement that makes the rest of the open transaction run as `role`, with the JSON text
// `claimsJson` as request.jwt.claims (both transaction-local), so that row-level security and
// auth.uid() see the caller. The role must be one of jwt/ApiRole's roles.
PgStatement assumeRole(const QString &role, const QByteArray &claimsJson);
PgStatement assumeRole(const QString &role, const QJsonObject &claims);

} // namespace plimzet::server
