#include "jwt/Jwt.h"

#include "ServerConfig.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

const QByteArray kSecret = "a-test-secret-that-is-long-enough-for-hs256";
constexpr qint64 kNow = 1'700'000'000;

QByteArray withPart(const QByteArray &token, int index, const QByteArray &part) {
    QList<QByteArray> parts = token.split('.');
    parts[index] = part;
    return parts.join('.');
}

TEST(JwtTest, DefaultSecretGivesTheWellKnownLocalKeys) {
    const ServerConfig config;
    EXPECT_EQ(config.anonKey(), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
                                "eyJpc3MiOiJzdXBhYmFzZS1kZW1vIiwicm9sZSI6ImFub24iLCJleHAiOjE5ODM4MTI5"
                                "OTZ9.CRXP1A7WOeoJeXxjNni43kdQwgnWNReilDMblYTn_I0");
    EXPECT_EQ(config.serviceRoleKey(), "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
                                       "eyJpc3MiOiJzdXBhYmFzZS1kZW1vIiwicm9sZSI6InNlcnZpY2Vfcm9sZSIsImV4cCI6"
                                       "MTk4MzgxMjk5Nn0.EGIM96RAZx35lJzdJsyH-qQwv8Hdp7fsn3W0YpN81IU");
}

TEST(JwtTest, VerifiesWhatItSigned) {
    const QByteArray token =
        Jwt::signHs256(QJsonObject{{"sub", "u1"}, {"role", "authenticated"}, {"exp", kNow + 60}}, kSecret);
    const Jwt::Decoded decoded = Jwt::verifyHs256(token, kSecret, kNow);
    EXPECT_EQ(decoded.claims.value("sub").toString(), "u1");
    EXPECT_EQ(decoded.header.value("alg").toString(), "HS256");
}

struct Refusal {
    const char *name;
    std::function<QByteArray(const QByteArray &valid)> forge;
    Jwt::Error::Kind kind;
};

class JwtRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(JwtRefusalTest, Refuses) {
    const QByteArray valid =
        Jwt::signHs256(QJsonObject{{"role", "authenticated"}, {"exp", kNow + 60}}, kSecret);
    const QByteArray forged = GetParam().forge(valid);
    try {
        Jwt::verifyHs256(forged, kSecret, kNow);
        FAIL() << "accepted " << forged.constData();
    } catch (const Jwt::Error &error) {
        EXPECT_EQ(error.kind, GetParam().kind) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forgeries, JwtRefusalTest,
    ::testing::Values(
        Refusal{"TamperedPayload",
                [](const QByteArray &signedToken) {
                    return withPart(signedToken, 1,
                                    Jwt::base64Url(R"({"role":"service_role","exp":9999999999})"));
                },
                Jwt::Error::Kind::BadSignature},
        Refusal{"TamperedSignature",
                [](const QByteArray &signedToken) {
                    QByteArray s = signedToken;
                    s[s.size() - 2] = s[s.size() - 2] == 'A' ? 'B' : 'A';
                    return s;
                },
                Jwt::Error::Kind::BadSignature},
        Refusal{"WrongSecret",
                [](const QByteArray &) {
                    return Jwt::signHs256(QJsonObject{{"role", "authenticated"}},
                                          "another-secret-of-sufficient-length!!");
                },
                Jwt::Error::Kind::BadSignature},
        Refusal{"AlgNoneWithoutSignature",
                [](const QByteArray &signedToken) {
                    return withPart(withPart(signedToken, 0, Jwt::base64Url(R"({"alg":"none","typ":"JWT"})")),
                                    2, "");
                },
                Jwt::Error::Kind::UnsupportedAlgorithm},
        Refusal{"AlgNoneKeepingSignature",
                [](const QByteArray &signedToken) {
                    return withPart(signedToken, 0, Jwt::base64Url(R"({"alg":"none","typ":"JWT"})"));
                },
                Jwt::Error::Kind::UnsupportedAlgorithm},
        Refusal{"AlgHs512",
                [](const QByteArray &signedToken) {
                    return withPart(signedToken, 0, Jwt::base64Url(R"({"alg":"HS512","typ":"JWT"})"));
                },
                Jwt::Error::Kind::UnsupportedAlgorithm},
        Refusal{"Expired",
                [](const QByteArray &) {
                    return Jwt::signHs256(QJsonObject{{"role", "authenticated"}, {"exp", kNow}}, kSecret);
                },
                Jwt::Error::Kind::Expired},
        Refusal{"ExpNotANumber",
                [](const QByteArray &) {
                    return Jwt::signHs256(QJsonObject{{"role", "authenticated"}, {"exp", "never"}}, kSecret);
                },
                Jwt::Error::Kind::Malformed},
        Refusal{"TwoParts",
                [](const QByteArray &signedToken) { return signedToken.first(signedToken.lastIndexOf('.')); },
                Jwt::Error::Kind::Malformed},
        Refusal{"PayloadNotJson",
                [](const QByteArray &signedToken) {
                    return withPart(signedToken, 1, Jwt::base64Url("not json"));
                },
                Jwt::Error::Kind::Malformed},
        Refusal{"NotBase64Url",
                [](const QByteArray &signedToken) { return withPart(signedToken, 1, "e30+/"); },
                Jwt::Error::Kind::Malformed}),
    [](const auto &caseInfo) { return std::string(caseInfo.param.name); });

TEST(JwtTest, PartCountIsInTheMessage) {
    try {
        Jwt::verifyHs256("sb_publishable_abc", kSecret, kNow);
        FAIL();
    } catch (const Jwt::Error &error) {
        EXPECT_STREQ(error.what(), "Expected 3 parts in JWT; got 1");
    }
}

} // namespace
