#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace plimzet::server {

// The claims of an identity provider's ID token that say who it is for (OpenID Connect Core
// 3.1.3.7): "iss" is the provider's issuer exactly; "aud" (a string or a list) holds one of the
// accepted audiences; "azp", when present, is one of them too; "sub" is present; "iat" is present
// and not in the future beyond the leeway. The signature and "exp" are the verifier's business.
class IdTokenClaims {
public:
    static constexpr int leewaySeconds = 60;

    // What is wrong with the claims, or nullopt when they pass.
    static std::optional<QString> problem(const QJsonObject &claims, const QString &issuer,
                                          const QStringList &audiences, qint64 nowSecs);
    // "email_verified" as providers send it: true, or the string "true" (Apple).
    static bool emailVerified(const QJsonObject &claims);
};

} // namespace plimzet::server
