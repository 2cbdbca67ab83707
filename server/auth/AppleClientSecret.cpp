/*
 * Builds Apple's short-lived client secret: team id, services id, Apple's issuer, issue time and
 * expiry as claims, signed ES256 with the configured PEM key under its key id.
 */
#include "AppleClientSecret.h"

#include "jwt/EcKey.h"

#include <QJsonObject>

namespace plimzet::server {

QByteArray AppleClientSecret::make(const IdentityProviderConfig &apple, qint64 nowSecs) {
    const QJsonObject claims{{"iss", apple.teamId},
                             {"sub", apple.clientId},
                             {"aud", apple.issuer},
                             {"iat", nowSecs},
                             {"exp", nowSecs + 300}};
    return EcKey::fromPem(apple.privateKeyPem).signEs256(claims, apple.keyId);
}

} // namespace plimzet::server
