#include "jwt/JwksVerifier.h"

#include "jwt/RsaKey.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

using namespace plimzet::server;

namespace {

constexpr qint64 kNow = 1'800'000'000;

// A P-256 key that signs ES256 tokens, as a provider publishing EC keys would.
class EcSigner {
public:
    EcSigner() : key(EVP_EC_gen("P-256"), EVP_PKEY_free) {}

    QJsonObject jwk(const QString &kid) const {
        unsigned char point[65];
        size_t length = 0;
        EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length);
        const QByteArray bytes(reinterpret_cast<const char *>(point), qsizetype(length));
        return {{"kty", "EC"},
                {"crv", "P-256"},
                {"kid", kid},
                {"x", QString::fromLatin1(Jwt::base64Url(bytes.mid(1, 32)))},
                {"y", QString::fromLatin1(Jwt::base64Url(bytes.mid(33, 32)))}};
    }

    QByteArray sign(const QString &kid, const QJsonObject &claims) const {
        const QJsonObject header{{"alg", "ES256"}, {"kid", kid}};
        const QByteArray input = Jwt::base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                                 Jwt::base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        unsigned char der[128];
        size_t length = sizeof der;
        EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key.get());
        EVP_DigestSign(context, der, &length, reinterpret_cast<const unsigned char *>(input.constData()),
                       size_t(input.size()));
        EVP_MD_CTX_free(context);
        const unsigned char *cursor = der;
        ECDSA_SIG *signature = d2i_ECDSA_SIG(nullptr, &cursor, long(length));
        QByteArray raw(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(signature), reinterpret_cast<unsigned char *>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(signature), reinterpret_cast<unsigned char *>(raw.data()) + 32, 32);
        ECDSA_SIG_free(signature);
        return input + '.' + Jwt::base64Url(raw);
    }

private:
    std::shared_ptr<EVP_PKEY> key;
};

QJsonObject claims(qint64 exp = kNow + 600) {
    return {
        {"iss", "https://idp.example"}, {"sub", "person-1"}, {"aud", "plimzet"}, {"exp", exp}, {"iat", kNow}};
}

QByteArray unsignedToken(const QJsonObject &header, const QJsonObject &payload, const QByteArray &signature) {
    return Jwt::base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
           Jwt::base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + '.' +
           Jwt::base64Url(signature);
}

// Replaces the payload of a signed token, keeping its header and signature.
QByteArray withPayload(const QByteArray &token, const QJsonObject &payload) {
    const QList<QByteArray> parts = token.split('.');
    return parts[0] + '.' + Jwt::base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact)) + '.' +
           parts[2];
}

class JwksVerifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rsa = new RsaKey(RsaKey::generate());
        otherRsa = new RsaKey(RsaKey::generate());
        ec = new EcSigner;
    }
    static void TearDownTestSuite() {
        delete rsa;
        delete otherRsa;
        delete ec;
    }

    JwksVerifier verifier() const {
        return JwksVerifier({{"keys", QJsonArray{rsa->publicJwk(), ec->jwk("ec-1")}}});
    }

    static inline RsaKey *rsa = nullptr;
    static inline RsaKey *otherRsa = nullptr;
    static inline EcSigner *ec = nullptr;
};

TEST_F(JwksVerifierTest, AcceptsRs256AndEs256TokensAndReturnsTheirClaims) {
    EXPECT_EQ(verifier().verify(rsa->signRs256(claims()), kNow).claims, claims());
    EXPECT_EQ(verifier().verify(ec->sign("ec-1", claims()), kNow).claims, claims());
}

TEST_F(JwksVerifierTest, RejectsTokensThatAreNotGenuineOrNotCurrent) {
    QJsonObject altered = claims();
    altered["sub"] = "someone-else";
    QJsonObject noExpiry = claims();
    noExpiry.remove("exp");
    QJsonObject notYet = claims();
    notYet["nbf"] = kNow + 60;
    const QJsonObject rsaHeaderForEcKey{{"alg", "RS256"}, {"kid", "ec-1"}};

    struct Case {
        const char *name;
        QByteArray token;
        Jwt::Error::Kind kind;
    };
    const Case cases[] = {
        {"payload changed after signing", withPayload(rsa->signRs256(claims()), altered),
         Jwt::Error::Kind::BadSignature},
        {"ES256 payload changed", withPayload(ec->sign("ec-1", claims()), altered),
         Jwt::Error::Kind::BadSignature},
        {"signed by a key not in the set", otherRsa->signRs256(claims()), Jwt::Error::Kind::BadSignature},
        {"expired", rsa->signRs256(claims(kNow - 1)), Jwt::Error::Kind::Expired},
        {"expires this second", rsa->signRs256(claims(kNow)), Jwt::Error::Kind::Expired},
        {"no expiry", rsa->signRs256(noExpiry), Jwt::Error::Kind::Malformed},
        {"not valid yet", rsa->signRs256(notYet), Jwt::Error::Kind::Malformed},
        {"alg none", unsignedToken({{"alg", "none"}}, claims(), {}), Jwt::Error::Kind::UnsupportedAlgorithm},
        {"HS256 with the public key as secret",
         Jwt::signHs256(claims(), rsa->publicJwk().value("n").toString().toLatin1()),
         Jwt::Error::Kind::UnsupportedAlgorithm},
        {"RS256 claimed for an EC key", unsignedToken(rsaHeaderForEcKey, claims(), QByteArray(64, 'x')),
         Jwt::Error::Kind::BadSignature},
        {"not a JWT", "abc", Jwt::Error::Kind::Malformed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            verifier().verify(c.token, kNow);
            ADD_FAILURE() << "accepted";
        } catch (const Jwt::Error &error) {
            EXPECT_EQ(error.kind, c.kind) << error.what();
        }
    }
}

TEST_F(JwksVerifierTest, LeavesOutKeysItCannotUse) {
    QJsonObject p384 = ec->jwk("p384");
    p384["crv"] = "P-384";
    QJsonObject encryption = rsa->publicJwk();
    encryption["use"] = "enc";
    encryption["kid"] = "enc";
    QJsonObject wrongAlg = rsa->publicJwk();
    wrongAlg["alg"] = "PS256";
    wrongAlg["kid"] = "ps";
    const QJsonArray keys{rsa->publicJwk(),
                          ec->jwk("ec-1"),
                          QJsonObject{{"kty", "oct"}, {"k", "c2VjcmV0"}},
                          p384,
                          encryption,
                          wrongAlg,
                          QJsonObject{{"kty", "RSA"}, {"kid", "broken"}, {"n", "!!"}}};
    EXPECT_EQ(JwksVerifier({{"keys", keys}}).keyCount(), 2);
}

TEST_F(JwksVerifierTest, KeyKeepsItsIdentityThroughPem) {
    const RsaKey reloaded = RsaKey::fromPem(rsa->toPem());
    EXPECT_EQ(reloaded.kid(), rsa->kid());
    EXPECT_EQ(verifier().verify(reloaded.signRs256(claims()), kNow).claims, claims());
    EXPECT_THROW(RsaKey::fromPem("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n"),
                 std::runtime_error);
}

} // namespace
