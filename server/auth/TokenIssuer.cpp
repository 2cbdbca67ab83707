/*
 * Builds the session answer: the access token's claims from the session and its user object,
 * signed HS256 with the shared secret, the expiry both as a duration and as an absolute time, and
 * the refresh token and user as stored.
 */
#include "TokenIssuer.h"

#include "jwt/Jwt.h"

#include <QJsonArray>
#include <QRandomGenerator>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

TokenIssuer::TokenIssuer(QString issuer, QByteArray secret, int expirySeconds)
    : m_issuer(std::move(issuer)), m_secret(std::move(secret)), m_expirySeconds(expirySeconds) {}

// An empty or absent aud or role in the user object falls back to "authenticated"; exp is nowSecs
// plus the expiry, e.g. 1000 + 3600 = 4600.
QJsonObject TokenIssuer::accessTokenClaims(const SessionRecord &session, qint64 nowSecs) const {
    const QJsonObject &user = session.user;
    const QString aud = user.value("aud").toString();
    const QString role = user.value("role").toString();
    return QJsonObject{
        {"iss", m_issuer},
        {"sub", session.userId},
        {"aud", aud.isEmpty() ? u"authenticated"_s : aud},
        {"exp", nowSecs + m_expirySeconds},
        {"iat", nowSecs},
        {"email", user.value("email").toString()},
        {"phone", user.value("phone").toString()},
        {"app_metadata", user.value("app_metadata").toObject()},
        {"user_metadata", user.value("user_metadata").toObject()},
        {"role", role.isEmpty() ? u"authenticated"_s : role},
        {"aal", "aal1"},
        {"amr", QJsonArray{QJsonObject{{"method", "oauth"}, {"timestamp", session.createdAt}}}},
        {"session_id", session.id},
        {"is_anonymous", user.value("is_anonymous").toBool()},
    };
}

// expires_at equals the access token's exp, since both use the same nowSecs and expiry.
QJsonObject TokenIssuer::sessionJson(const SessionRecord &session, qint64 nowSecs) const {
    return QJsonObject{
        {"access_token", QString::fromLatin1(Jwt::signHs256(accessTokenClaims(session, nowSecs), m_secret))},
        {"token_type", "bearer"},
        {"expires_in", m_expirySeconds},
        {"expires_at", nowSecs + m_expirySeconds},
        {"refresh_token", session.refreshToken},
        {"user", session.user},
    };
}

// 24 random bytes from the system generator encode to exactly 32 base64url characters; 24 is a
// multiple of 3, so there is no padding to omit.
QString TokenIssuer::newRefreshToken() {
    QByteArray bytes(24, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace plimzet::server
