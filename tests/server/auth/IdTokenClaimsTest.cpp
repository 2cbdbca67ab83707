#include "auth/IdTokenClaims.h"

#include "auth/AppleClientSecret.h"
#include "jwt/EcKey.h"
#include "jwt/JwksVerifier.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

constexpr qint64 kNow = 1'800'000'000;
const QString kIssuer = QStringLiteral("https://id.example");

QJsonObject goodClaims() {
    return {{"iss", kIssuer},
            {"aud", "plimzet-web"},
            {"sub", "person-1"},
            {"iat", kNow - 5},
            {"exp", kNow + 600}};
}

TEST(IdTokenClaimsTest, AcceptsOnlyTokensOfTheIssuerForThisClient) {
    struct Case {
        const char *name;
        const char *claim;
        QJsonValue value; // Undefined removes the claim
        bool passes;
    };
    const Case cases[] = {
        {"as issued", "", {}, true},
        {"audience in a list", "aud", QJsonArray{"other", "plimzet-web"}, true},
        {"issue time within the leeway", "iat", kNow + 30, true},
        {"another issuer", "iss", "https://id.example/", false},
        {"no issuer", "iss", QJsonValue::Undefined, false},
        {"another audience", "aud", "someone-else", false},
        {"audience list without us", "aud", QJsonArray{"a", "b"}, false},
        {"authorized party another client", "azp", "someone-else", false},
        {"no subject", "sub", QJsonValue::Undefined, false},
        {"no issue time", "iat", QJsonValue::Undefined, false},
        {"issued in the future", "iat", kNow + 600, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject claims = goodClaims();
        if (c.value.isUndefined())
            claims.remove(QLatin1String(c.claim));
        else if (*c.claim)
            claims.insert(QLatin1String(c.claim), c.value);
        const std::optional<QString> problem =
            IdTokenClaims::problem(claims, kIssuer, {"plimzet-web", "com.example.app"}, kNow);
        EXPECT_EQ(!problem.has_value(), c.passes) << (problem ? qPrintable(*problem) : "passed");
    }
}

TEST(IdTokenClaimsTest, EmailVerifiedAsBooleanOrAppleString) {
    EXPECT_TRUE(IdTokenClaims::emailVerified({{"email_verified", true}}));
    EXPECT_TRUE(IdTokenClaims::emailVerified({{"email_verified", "true"}}));
    EXPECT_FALSE(IdTokenClaims::emailVerified({{"email_verified", "false"}}));
    EXPECT_FALSE(IdTokenClaims::emailVerified({{"email_verified", false}}));
    EXPECT_FALSE(IdTokenClaims::emailVerified({}));
}

// Apple checks its client secret as any ES256 token: against the public half of the .p8 key.
TEST(IdTokenClaimsTest, AppleClientSecretIsAnEs256TokenOfTheOperatorsKey) {
    const EcKey key = EcKey::generate();
    IdentityProviderConfig apple;
    apple.kind = IdentityProviderConfig::Kind::Apple;
    apple.issuer = "https://appleid.apple.com";
    apple.clientId = "com.example.web";
    apple.teamId = "TEAM123";
    apple.keyId = "KEY456";
    apple.privateKeyPem = key.toPem();
    const QByteArray secret = AppleClientSecret::make(apple, kNow);

    const JwksVerifier verifier(QJsonObject{{"keys", QJsonArray{key.publicJwk("KEY456")}}});
    const Jwt::Decoded decoded = verifier.verify(secret, kNow);
    EXPECT_EQ(decoded.header.value("alg").toString(), "ES256");
    EXPECT_EQ(decoded.header.value("kid").toString(), "KEY456");
    EXPECT_EQ(decoded.claims.value("iss").toString(), "TEAM123");
    EXPECT_EQ(decoded.claims.value("sub").toString(), "com.example.web");
    EXPECT_EQ(decoded.claims.value("aud").toString(), "https://appleid.apple.com");
    EXPECT_GT(decoded.claims.value("exp").toInteger(), kNow);

    const JwksVerifier stranger(QJsonObject{{"keys", QJsonArray{EcKey::generate().publicJwk("KEY456")}}});
    EXPECT_THROW(stranger.verify(secret, kNow), Jwt::Error);
    EXPECT_THROW(EcKey::fromPem("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n"),
                 std::runtime_error);
}

} // namespace
