#pragma once

#include "Jwt.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace plimzet::server {

// Verifies tokens signed by an identity provider against the provider's published key set
// (a JWKS document {"keys":[...]}): RS256 with RSA keys and ES256 with P-256 keys. Keys it cannot
// use (other types, curves or uses) are left out. Checking issuer, audience and the other claims
// is the caller's business; only the signature and the time claims are checked here.
class JwksVerifier {
public:
    explicit JwksVerifier(const QJsonObject &jwks);

    int keyCount() const { return int(m_keys.size()); }
    // Whether verify() would find a key for the token: one named by its "kid", or the only key
    // when it names none. False for a token that cannot be decoded.
    bool hasKeyFor(const QByteArray &token) const;

    // Picks the key named by the header's "kid" (or the only key when the token names none),
    // requires the header's "alg" to match the key's type, verifies the signature and requires
    // "exp" to be present and in the future and "nbf" (when present) to have passed, each
    // allowing `leewaySecs` of clock difference. Throws Jwt::Error.
    Jwt::Decoded verify(const QByteArray &token, qint64 nowSecs, qint64 leewaySecs = 0) const;

private:
    struct Key {
        QString alg; // "RS256" or "ES256"
        std::shared_ptr<EVP_PKEY> key;
    };
    const Key *keyFor(const QJsonObject &header) const;

    QHash<QString, Key> m_keys;
};

} // namespace plimzet::server
