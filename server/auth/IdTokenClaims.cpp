/*
 * Checks the identity claims of a decoded ID token in a fixed order and returns the first failure
 * as a sentence; it also reads the verified-email flag in either form providers send.
 */
#include "IdTokenClaims.h"

#include <QJsonArray>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

std::optional<QString> IdTokenClaims::problem(const QJsonObject &claims, const QString &issuer,
                                              const QStringList &audiences, qint64 nowSecs) {
    if (claims.value("iss").toString() != issuer)
        return u"the token was issued by \"%1\", not by %2"_s.arg(claims.value("iss").toString(), issuer);
    // "aud" may be one string or an array. toArray() of a string is empty and an array is not a
    // string, so only one branch adds entries. Empty entries never count as a match.
    const QJsonValue aud = claims.value("aud");
    QStringList tokenAudiences;
    if (aud.isString())
        tokenAudiences.append(aud.toString());
    for (const QJsonValue &entry : aud.toArray())
        tokenAudiences.append(entry.toString());
    const bool meantForUs = std::any_of(tokenAudiences.begin(), tokenAudiences.end(), [&](const QString &a) {
        return !a.isEmpty() && audiences.contains(a);
    });
    if (!meantForUs)
        return u"the token is meant for another client"_s;
    const QJsonValue azp = claims.value("azp");
    // "azp" is checked against the accepted audiences, not the token's own. A present but
    // non-string value reads as an empty string.
    if (!azp.isUndefined() && !audiences.contains(azp.toString()))
        return u"the token was requested by another client"_s;
    if (claims.value("sub").toString().isEmpty())
        return u"the token names no subject"_s;
    const QJsonValue iat = claims.value("iat");
    if (!iat.isDouble())
        return u"the token has no issue time"_s;
    // Only a future "iat" is refused. With nowSecs 1000, an iat of 1060 passes and 1061 fails. An
    // old "iat" is left to the expiry check.
    if (iat.toDouble() > double(nowSecs + leewaySeconds))
        return u"the token was issued in the future"_s;
    return std::nullopt;
}

bool IdTokenClaims::emailVerified(const QJsonObject &claims) {
    const QJsonValue verified = claims.value("email_verified");
    return verified.toBool() || verified.toString() == u"true"_s;
}

} // namespace plimzet::server
