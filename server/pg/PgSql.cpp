/*
 * Builds the SQL text wrapped around statements: quoted identifiers and the statement that
 * switches role and claims.
 */
#include "PgSql.h"

#include <QJsonDocument>

namespace plimzet::server {

QByteArray quoteIdentifier(QStringView name) {
    QByteArray out = name.toUtf8();
    out.replace('"', "\"\"");
    return '"' + out + '"';
}

PgStatement assumeRole(const QString &role, const QByteArray &claimsJson) {
    // The third set_config argument true makes both settings local, so they end with the
    // transaction's COMMIT or ROLLBACK.
    return {"select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)",
            {role.toUtf8(), claimsJson}};
}

PgStatement assumeRole(const QString &role, const QJsonObject &claims) {
    return assumeRole(role, QJsonDocument(claims).toJson(QJsonDocument::Compact));
}

} // namespace plimzet::server
