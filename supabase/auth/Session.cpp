/*
 * Turns a GoTrue token answer into a Session and back, and tells whether a session is near its
 * expiry. fromJson checks the required fields first, fills the optional ones with defaults, and
 * decodes the user last through User::fromJson, which can throw as well.
 */
#include "supabase/auth/Session.h"

#include "supabase/DecodingError.h"

namespace supabase {
namespace {

// Unlike nonEmpty in User.cpp, an empty string is kept here; an absent, null or non-string value
// gives nothing.
std::optional<QString> optionalText(const QJsonValue &value) {
    if (value.isString()) {
        return value.toString();
    }
    return std::nullopt;
}

} // namespace

Session Session::fromJson(const QJsonObject &json, qint64 nowSeconds) {
    Session session;
    session.accessToken = json.value(QLatin1String("access_token")).toString();
    session.refreshToken = json.value(QLatin1String("refresh_token")).toString();
    session.expiresIn = json.value(QLatin1String("expires_in")).toInteger();
    // A missing or non-numeric expires_in reads as 0, so it fails the same way as a zero or
    // negative one.
    if (session.accessToken.isEmpty() || session.refreshToken.isEmpty() || session.expiresIn <= 0) {
        throw DecodingError(QStringLiteral("Auth answer is not a session"));
    }
    if (!json.value(QLatin1String("user")).isObject()) {
        throw DecodingError(QStringLiteral("Session without a user"));
    }
    // An absent or non-string token_type falls back to "bearer".
    session.tokenType = json.value(QLatin1String("token_type")).toString(QStringLiteral("bearer"));
    const QJsonValue expiresAt = json.value(QLatin1String("expires_at"));
    // Only a JSON number counts; otherwise, with nowSeconds 1000 and expires_in 3600, expiresAt
    // becomes 4600.
    session.expiresAt = expiresAt.isDouble() ? expiresAt.toInteger() : nowSeconds + session.expiresIn;
    session.providerToken = optionalText(json.value(QLatin1String("provider_token")));
    session.providerRefreshToken = optionalText(json.value(QLatin1String("provider_refresh_token")));
    session.user = User::fromJson(json.value(QLatin1String("user")).toObject());
    return session;
}

QJsonObject Session::toJson() const {
    QJsonObject json{
        {QStringLiteral("access_token"), accessToken},   {QStringLiteral("token_type"), tokenType},
        {QStringLiteral("refresh_token"), refreshToken}, {QStringLiteral("expires_in"), expiresIn},
        {QStringLiteral("expires_at"), expiresAt},       {QStringLiteral("user"), user.toJson()}};
    // Absent provider tokens are left out rather than written as null, so fromJson reads them back
    // as absent.
    if (providerToken) {
        json.insert(QStringLiteral("provider_token"), *providerToken);
    }
    if (providerRefreshToken) {
        json.insert(QStringLiteral("provider_refresh_token"), *providerRefreshToken);
    }
    return json;
}

bool Session::expiresWithin(qint64 marginSeconds, qint64 nowSeconds) const {
    // With expiresAt 1000, now 950 and margin 90, 50 < 90 gives true; margin 0 gives true only
    // once now is past expiresAt.
    return expiresAt - nowSeconds < marginSeconds;
}

} // namespace supabase
