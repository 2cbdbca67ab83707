#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace plimzet::server {

// An RSA private key that signs RS256 tokens and publishes its public half as a JWK. Copies share
// the same key. Failures throw std::runtime_error.
class RsaKey {
public:
    static RsaKey generate(int bits = 2048);
    // A PKCS#8 or traditional PEM private key, as toPem() writes it.
    static RsaKey fromPem(const QByteArray &pem);

    QByteArray toPem() const;
    // The RFC 7638 thumbprint of the public key (base64url SHA-256), stable for a key.
    QString kid() const;
    // {"kty":"RSA","kid","use":"sig","alg":"RS256","n","e"}
    QJsonObject publicJwk() const;
    // A compact JWS of the claims with the header {"alg":"RS256","kid":kid(),"typ":"JWT"}.
    QByteArray signRs256(const QJsonObject &claims) const;

private:
    explicit RsaKey(EVP_PKEY *key);
    QByteArray publicComponent(const char *name) const;

    std::shared_ptr<EVP_PKEY> m_key;
};

} // namespace plimzet::server
