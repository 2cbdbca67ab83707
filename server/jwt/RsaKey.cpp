/*
 * Wraps an OpenSSL RSA key in a shared_ptr freed with EVP_PKEY_free; generate or fromPem creates
 * it and toPem writes it back. kid and publicJwk both read n and e through publicComponent, and
 * signRs256 puts kid in the header before signing with SHA-256. Every failure goes through fail,
 * which throws std::runtime_error with an "RSA key: " prefix.
 */
#include "RsaKey.h"

#include "Jwt.h"
#include "PrivateKeyPem.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

[[noreturn]] void fail(const char *what) {
    throw std::runtime_error(std::string("RSA key: ") + what);
}

} // namespace

// Takes ownership of key: copies of RsaKey share it, and the last copy frees it.
RsaKey::RsaKey(EVP_PKEY *key) : m_key(key, EVP_PKEY_free) {}

RsaKey RsaKey::generate(int bits) {
    EVP_PKEY *generated = EVP_RSA_gen(static_cast<unsigned>(bits));
    if (!generated)
        fail("generation failed");
    return RsaKey(generated);
}

RsaKey RsaKey::fromPem(const QByteArray &pem) {
    EVP_PKEY *loaded = readPrivateKeyPem(pem);
    if (!loaded)
        fail("not a PEM private key");
    if (EVP_PKEY_get_base_id(loaded) != EVP_PKEY_RSA) {
        // Freed here because no RsaKey owns it yet; otherwise an EC key would leak when fail
        // throws.
        EVP_PKEY_free(loaded);
        fail("not an RSA key");
    }
    return RsaKey(loaded);
}

QByteArray RsaKey::toPem() const {
    QByteArray pem = privateKeyPem(m_key.get());
    if (pem.isEmpty())
        fail("cannot write PEM");
    return pem;
}

// BN_bn2bin writes big-endian bytes with no leading zero, the form a JWK needs; for the usual
// exponent 65537 that is the three bytes 01 00 01. The BIGNUM is allocated for this call, hence
// BN_free.
QByteArray RsaKey::publicComponent(const char *name) const {
    BIGNUM *number = nullptr;
    if (EVP_PKEY_get_bn_param(m_key.get(), name, &number) != 1)
        fail("cannot read public key");
    QByteArray bytes(BN_num_bytes(number), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char *>(bytes.data()));
    BN_free(number);
    return bytes;
}

// Recomputed on each call from n and e only, so two RsaKey objects holding the same public key
// give the same kid.
QString RsaKey::kid() const {
    // Members in lexicographic order, no whitespace, as RFC 7638 requires.
    const QByteArray canonical = "{\"e\":\"" + Jwt::base64Url(publicComponent(OSSL_PKEY_PARAM_RSA_E)) +
                                 "\",\"kty\":\"RSA\",\"n\":\"" +
                                 Jwt::base64Url(publicComponent(OSSL_PKEY_PARAM_RSA_N)) + "\"}";
    return QString::fromLatin1(
        Jwt::base64Url(QCryptographicHash::hash(canonical, QCryptographicHash::Sha256)));
}

QJsonObject RsaKey::publicJwk() const {
    return QJsonObject{
        {"kty", "RSA"},
        {"kid", kid()},
        {"use", "sig"},
        {"alg", "RS256"},
        {"n", QString::fromLatin1(Jwt::base64Url(publicComponent(OSSL_PKEY_PARAM_RSA_N)))},
        {"e", QString::fromLatin1(Jwt::base64Url(publicComponent(OSSL_PKEY_PARAM_RSA_E)))},
    };
}

QByteArray RsaKey::signRs256(const QJsonObject &claims) const {
    // QJsonDocument writes object members in sorted key order, so the header and claims are
    // serialised alphabetically whatever order the caller built them in.
    const QJsonObject header{{"alg", "RS256"}, {"kid", kid()}, {"typ", "JWT"}};
    const QByteArray signingInput = Jwt::base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) +
                                    '.' +
                                    Jwt::base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    // The first EVP_DigestSign, with a null buffer, only reports the signature size. The second
    // writes the signature and stores its real length, hence the resize.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length,
                       reinterpret_cast<const unsigned char *>(signingInput.constData()),
                       size_t(signingInput.size())) != 1)
        fail("cannot sign");
    QByteArray signature(qsizetype(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                       reinterpret_cast<const unsigned char *>(signingInput.constData()),
                       size_t(signingInput.size())) != 1)
        fail("cannot sign");
    signature.resize(qsizetype(length));
    return signingInput + '.' + Jwt::base64Url(signature);
}

} // namespace plimzet::server
