/*
 * Holds an OpenSSL key in a shared pointer and offers three ways out of it: PEM text, a public JWK
 * and ES256 signatures. Loading checks that the key is on P-256 before any EcKey owns it. Signing
 * builds the header and claims as compact JSON, base64url-encodes both, and signs them with
 * SHA-256. It then turns libcrypto's DER signature into fixed-width r and s. Every failure throws
 * through fail.
 */
#include "EcKey.h"

#include "Jwt.h"
#include "PrivateKeyPem.h"

#include <QJsonDocument>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>

namespace plimzet::server {

namespace {

[[noreturn]] void fail(const char *what) {
    throw std::runtime_error(std::string("EC key: ") + what);
}

// Left-pads to exactly 32 bytes, as JWK coordinates and the halves of a JWS signature need: an r
// of 31 significant bytes gets one leading zero. A number longer than 32 bytes makes BN_bn2binpad
// fail, and that throws.
QByteArray fixedWidth(const BIGNUM *number) {
    QByteArray bytes(32, '\0');
    if (BN_bn2binpad(number, reinterpret_cast<unsigned char *>(bytes.data()), 32) != 32)
        fail("number does not fit 32 bytes");
    return bytes;
}

// Accepts the curve under either of its two names; a key of another type, or a name that does not
// fit the 64-byte buffer, fails the check.
bool isP256(EVP_PKEY *key) {
    char group[64] = {};
    size_t length = 0;
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_EC &&
           EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) ==
               1 &&
           (QByteArray(group) == "prime256v1" || QByteArray(group) == "P-256");
}

} // namespace

EcKey::EcKey(EVP_PKEY *key) : m_key(key, EVP_PKEY_free) {}

EcKey EcKey::fromPem(const QByteArray &pem) {
    EVP_PKEY *loaded = readPrivateKeyPem(pem);
    if (!loaded)
        fail("not a PEM private key");
    // Freed here because no EcKey owns it yet.
    if (!isP256(loaded)) {
        EVP_PKEY_free(loaded);
        fail("not a P-256 key");
    }
    return EcKey(loaded);
}

EcKey EcKey::generate() {
    EVP_PKEY *generated = EVP_EC_gen("P-256");
    if (!generated)
        fail("generation failed");
    return EcKey(generated);
}

QByteArray EcKey::toPem() const {
    QByteArray pem = privateKeyPem(m_key.get());
    if (pem.isEmpty())
        fail("cannot write PEM");
    return pem;
}

QJsonObject EcKey::publicJwk(const QString &kid) const {
    BIGNUM *x = nullptr;
    BIGNUM *y = nullptr;
    if (EVP_PKEY_get_bn_param(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x) != 1 ||
        EVP_PKEY_get_bn_param(m_key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y) != 1) {
        // Frees x in case only the second read failed.
        BN_free(x);
        fail("cannot read public key");
    }
    QJsonObject jwk{{"kty", "EC"},
                    {"crv", "P-256"},
                    {"x", QString::fromLatin1(Jwt::base64Url(fixedWidth(x)))},
                    {"y", QString::fromLatin1(Jwt::base64Url(fixedWidth(y)))}};
    BN_free(x);
    BN_free(y);
    if (!kid.isEmpty())
        jwk.insert("kid", kid);
    return jwk;
}

QByteArray EcKey::signEs256(const QJsonObject &claims, const QString &kid) const {
    // kid is written even when it is empty.
    const QJsonObject header{{"alg", "ES256"}, {"kid", kid}};
    const QByteArray signingInput = Jwt::base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) +
                                    '.' +
                                    Jwt::base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    const auto *input = reinterpret_cast<const unsigned char *>(signingInput.constData());
    // The first EVP_DigestSign, with no buffer, only reports the largest signature size. The
    // second signs and lowers length to the DER actually written, which d2i_ECDSA_SIG then reads.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, input, size_t(signingInput.size())) != 1)
        fail("cannot sign");
    QByteArray der(qsizetype(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(der.data()), &length, input,
                       size_t(signingInput.size())) != 1)
        fail("cannot sign");
    const auto *cursor = reinterpret_cast<const unsigned char *>(der.constData());
    std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, long(length)), ECDSA_SIG_free);
    if (!signature)
        fail("cannot read signature");
    // 32 + 32 bytes, so the signature segment always decodes to 64 bytes.
    const QByteArray raw =
        fixedWidth(ECDSA_SIG_get0_r(signature.get())) + fixedWidth(ECDSA_SIG_get0_s(signature.get()));
    return signingInput + '.' + Jwt::base64Url(raw);
}

} // namespace plimzet::server
