/*
 * Builds the live-session check for a caller's token and folds it into the statement that assumes
 * the caller's role; refused() recognises that check's failure. Claims go through uuidClaim, so a
 * value that does not parse as a UUID gives either no check at all or a null parameter.
 */
#include "LiveSession.h"

#include "pg/PgSql.h"

#include <QUuid>

namespace plimzet::server::LiveSession {

using namespace Qt::Literals::StringLiterals;

namespace {

std::optional<QByteArray> uuidClaim(const QJsonObject &claims, QLatin1StringView key) {
    const QUuid id = QUuid::fromString(claims.value(key).toString());
    if (id.isNull())
        return std::nullopt;
    return id.toByteArray(QUuid::WithoutBraces);
}

} // namespace

std::optional<PgStatement> check(const QJsonObject &claims) {
    const std::optional<QByteArray> user = uuidClaim(claims, "sub"_L1);
    if (!user)
        return std::nullopt;
    return PgStatement{"select auth.require_live_session($1::uuid, $2::uuid)",
                       {user, uuidClaim(claims, "session_id"_L1)}};
}

PgStatement assumeCaller(const Caller &caller) {
    PgStatement assume = assumeRole(caller.role, caller.claimsJson);
    const std::optional<PgStatement> live = check(caller.claims);
    if (!live)
        return assume;
    // The check becomes one more expression of the role statement, and its two parameters follow
    // assumeRole's, hence $3 and $4.
    assume.sql += ", auth.require_live_session($3::uuid, $4::uuid)";
    assume.params.append(live->params);
    return assume;
}

bool refused(const PgError &error) {
    return error.sqlState == "PT401" &&
           (error.hint == u"session_not_found" || error.hint == u"user_not_found");
}

} // namespace plimzet::server::LiveSession
