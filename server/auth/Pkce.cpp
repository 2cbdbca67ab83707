/*
 * Checks the PKCE parameters a client sends and later tests a verifier against the stored
 * challenge, both in the forms listed with Pkce.
 */
#include "Pkce.h"

#include "AuthError.h"
#include "jwt/Jwt.h"

#include <QCryptographicHash>
#include <QRegularExpression>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

QString Pkce::validate(const QString &challenge, const QString &method) {
    // Giving only one of the two is an error. Giving neither means no PKCE, and the returned
    // method is empty.
    if (challenge.isEmpty() != method.isEmpty())
        throw AuthError::validation("PKCE flow requires code_challenge_method and code_challenge");
    if (challenge.isEmpty())
        return {};
    // size() counts UTF-16 units, but the pattern below admits only ASCII, so for any challenge
    // that passes it equals the byte length.
    if (challenge.size() < 43 || challenge.size() > 128)
        throw AuthError::validation("code challenge has to be between 43 and 128 characters");
    static const QRegularExpression allowed(u"^[A-Za-z0-9._~-]+$"_s);
    if (!allowed.match(challenge).hasMatch())
        throw AuthError::validation("code challenge can only contain alphanumeric characters, hyphens, "
                                    "periods, underscores and tildes");
    // "S256" and "s256" both come back as "s256". verifies treats every method other than "plain"
    // as S256.
    const QString lowered = method.toLower();
    if (lowered != "s256" && lowered != "plain")
        throw AuthError::validation("Invalid code_challenge_method");
    return lowered;
}

bool Pkce::verifies(const QString &verifier, const QString &challenge, const QString &method) {
    if (method == "plain")
        return Jwt::constantTimeEqual(verifier.toUtf8(), challenge.toUtf8());
    // The verifier is hashed as UTF-8. Its 32-byte digest, base64url-encoded without padding, is
    // 43 characters long, the shortest challenge validate accepts.
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return Jwt::constantTimeEqual(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals), challenge.toUtf8());
}

} // namespace plimzet::server
