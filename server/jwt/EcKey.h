#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace plimzet::server {

// A P-256 private key that signs ES256 tokens, as an identity provider hands one out to its
// clients (a PKCS#8 PEM file, Apple's ".p8"). Copies share the same key. Failures throw
// std::runtime_error with a sentence for the operator.
class EcKey {
public:
    static EcKey fromPem(const QByteArray &pem);
    static EcKey generate(); // for tests

    QByteArray toPem() const;
    // {"kty":"EC","crv":"P-256","x","y"} plus "kid" when given
    QJsonObject publicJwk(const QString &kid = {}) const;
    // A compact JWS of the claims with the header {"alg":"ES256","kid":kid}; the signature is
    // r || s as JWS requires, not the DER that libcrypto writes.
    QByteArray signEs256(const QJsonObject &claims, const QString &kid) const;

private:
    explicit EcKey(EVP_PKEY *key);

    std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace plimzet::server
