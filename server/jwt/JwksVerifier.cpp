/*
 * Turns a JWKS document into a map from kid to an algorithm and an OpenSSL public key, then
 * verifies compact tokens against it. Each entry is decoded from its base64url members and built
 * through a parameter builder. Entries not meant for signing, of another type or curve, malformed,
 * or whose alg disagrees are dropped without error. verify checks the algorithm, picks a key by
 * the token's kid and checks the SHA-256 signature, then the exp and nbf claims, throwing
 * Jwt::Error at the first failure.
 */
#include "JwksVerifier.h"

#include <QJsonArray>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

using PkeyPtr = std::shared_ptr<EVP_PKEY>;

// Reads the bytes as an unsigned big-endian number; null if it cannot be allocated.
BIGNUM *bignum(const QByteArray &bytes) {
    return BN_bin2bn(reinterpret_cast<const unsigned char *>(bytes.constData()), int(bytes.size()), nullptr);
}

// The context and parameters are freed whatever happens; the builder stays with the caller. Any
// failed step leaves key null, so the result is null.
PkeyPtr keyFromParams(const char *type, OSSL_PARAM_BLD *builder) {
    OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX *context = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY *key = nullptr;
    if (params && context && EVP_PKEY_fromdata_init(context) == 1)
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    return key ? PkeyPtr(key, EVP_PKEY_free) : nullptr;
}

// Keys under 2048 bits are refused: no provider should sign with them.
PkeyPtr rsaKey(const QByteArray &n, const QByteArray &e) {
    // 256 bytes of modulus is 2048 bits; an empty exponent is refused too.
    if (n.size() < 256 || e.isEmpty())
        return nullptr;
    // The builder only refers to these numbers until it makes its parameters, so they live until
    // keyFromParams returns.
    std::unique_ptr<BIGNUM, decltype(&BN_free)> modulus(bignum(n), BN_free), exponent(bignum(e), BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(),
                                                                            OSSL_PARAM_BLD_free);
    if (!modulus || !exponent || !builder ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, modulus.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, exponent.get()) != 1)
        return nullptr;
    return keyFromParams("RSA", builder.get());
}

PkeyPtr p256Key(const QByteArray &x, const QByteArray &y) {
    if (x.size() != 32 || y.size() != 32)
        return nullptr;
    // The 0x04 byte marks an uncompressed point: 1 + 32 + 32 = 65 bytes.
    const QByteArray point = QByteArray(1, '\x04') + x + y; // uncompressed point
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> builder(OSSL_PARAM_BLD_new(),
                                                                            OSSL_PARAM_BLD_free);
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.constData(),
                                         size_t(point.size())) != 1)
        return nullptr;
    return keyFromParams("EC", builder.get());
}

// A malformed encoding gives an empty array, which the key builders then reject by its size.
QByteArray member(const QJsonObject &jwk, const char *name) {
    try {
        return Jwt::fromBase64Url(jwk.value(QLatin1String(name)).toString().toLatin1());
    } catch (const Jwt::Error &) {
        return {};
    }
}

// A JWS ES256 signature is r || s (32 bytes each); libcrypto verifies the DER form.
QByteArray derFromRawEcdsa(const QByteArray &raw) {
    // Anything but 64 bytes gives an empty result, which verifySha256 refuses.
    if (raw.size() != 64)
        return {};
    ECDSA_SIG *signature = ECDSA_SIG_new();
    // On success ECDSA_SIG_set0 takes ownership of r and s, so only the signature is freed later.
    if (!signature || ECDSA_SIG_set0(signature, bignum(raw.left(32)), bignum(raw.mid(32))) != 1) {
        ECDSA_SIG_free(signature);
        return {};
    }
    // Given a null pointer, i2d_ECDSA_SIG allocates the DER buffer itself, freed below.
    unsigned char *der = nullptr;
    const int length = i2d_ECDSA_SIG(signature, &der);
    QByteArray result = length > 0 ? QByteArray(reinterpret_cast<const char *>(der), length) : QByteArray();
    OPENSSL_free(der);
    ECDSA_SIG_free(signature);
    return result;
}

bool verifySha256(EVP_PKEY *key, const QByteArray &input, const QByteArray &signature) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return context && !signature.isEmpty() &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(input.constData()),
                            size_t(input.size())) == 1;
}

} // namespace

JwksVerifier::JwksVerifier(const QJsonObject &jwks) {
    for (const QJsonValue &entry : jwks.value("keys").toArray()) {
        const QJsonObject jwk = entry.toObject();
        const QString use = jwk.value("use").toString();
        // An entry without use is taken as a signing key.
        if (!use.isEmpty() && use != "sig")
            continue;
        const QString kty = jwk.value("kty").toString();
        Key key;
        if (kty == "RSA") {
            key = {"RS256", rsaKey(member(jwk, "n"), member(jwk, "e"))};
        } else if (kty == "EC" && jwk.value("crv").toString() == "P-256") {
            key = {"ES256", p256Key(member(jwk, "x"), member(jwk, "y"))};
        }
        const QString alg = jwk.value("alg").toString();
        // A key type other than RSA or P-256 EC leaves key.key null, so the entry is skipped. An
        // entry without kid is stored under an empty string.
        if (key.key && (alg.isEmpty() || alg == key.alg))
            m_keys.insert(jwk.value("kid").toString(), key);
    }
}

const JwksVerifier::Key *JwksVerifier::keyFor(const QJsonObject &header) const {
    const QJsonValue kidValue = header.value("kid");
    if (kidValue.isString()) {
        const auto found = m_keys.constFind(kidValue.toString());
        return found != m_keys.constEnd() ? &found.value() : nullptr;
    }
    // Without a string kid, a key is chosen only when the set holds exactly one: with two keys, a
    // token lacking kid finds none.
    return m_keys.size() == 1 ? &m_keys.constBegin().value() : nullptr;
}

bool JwksVerifier::hasKeyFor(const QByteArray &token) const {
    try {
        // Only decodes the header; the signature is not checked here.
        return keyFor(Jwt::decode(token).header) != nullptr;
    } catch (const Jwt::Error &) {
        return false;
    }
}

Jwt::Decoded JwksVerifier::verify(const QByteArray &token, qint64 nowSecs, qint64 leewaySecs) const {
    const Jwt::Decoded decoded = Jwt::decode(token);
    const QString alg = decoded.header.value("alg").toString();
    // Checked before any key is looked up, so "none" or an HMAC algorithm is refused as
    // unsupported.
    if (alg != "RS256" && alg != "ES256")
        throw Jwt::Error(Jwt::Error::Kind::UnsupportedAlgorithm, u"unsupported algorithm \"%1\""_s.arg(alg));

    const Key *key = keyFor(decoded.header);
    if (!key)
        throw Jwt::Error(Jwt::Error::Kind::BadSignature, u"no key matches the token's kid"_s);
    // Stops an ES256 header from being checked against an RSA key, and the reverse.
    if (key->alg != alg)
        throw Jwt::Error(Jwt::Error::Kind::BadSignature, u"the key does not sign with %1"_s.arg(alg));

    const qsizetype lastDot = token.lastIndexOf('.');
    const QByteArray signingInput = token.left(lastDot);
    QByteArray signature = Jwt::fromBase64Url(token.mid(lastDot + 1));
    if (alg == "ES256")
        signature = derFromRawEcdsa(signature);
    if (!verifySha256(key->key.get(), signingInput, signature))
        throw Jwt::Error(Jwt::Error::Kind::BadSignature, u"signature is invalid"_s);

    const QJsonValue exp = decoded.claims.value("exp");
    if (!exp.isDouble())
        throw Jwt::Error(Jwt::Error::Kind::Malformed, u"token has no expiry"_s);
    // Compared as doubles: converting a huge value to an integer would be undefined.
    if (exp.toDouble() <= double(nowSecs - leewaySecs))
        throw Jwt::Error(Jwt::Error::Kind::Expired, u"token is expired"_s);
    const QJsonValue nbf = decoded.claims.value("nbf");
    // nbf is optional; with now 1000 and leeway 60, nbf 1061 is refused and 1060 accepted.
    if (nbf.isDouble() && nbf.toDouble() > double(nowSecs + leewaySecs))
        throw Jwt::Error(Jwt::Error::Kind::Malformed, u"token is not valid yet"_s);
    return decoded;
}

} // namespace plimzet::server
