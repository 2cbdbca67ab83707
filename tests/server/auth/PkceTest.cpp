#include "auth/Pkce.h"

#include "auth/AuthError.h"

#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

const QString kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"; // RFC 7636, appendix B
const QString kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

TEST(PkceTest, ValidatesChallengeAndMethodTogether) {
    struct Case {
        QString challenge;
        QString method;
        const char *result; // the normalised method, or the error message
    };
    const Case cases[] = {
        {kChallenge, "s256", "s256"},
        {kChallenge, "S256", "s256"},
        {kChallenge, "plain", "plain"},
        {"", "", ""},
        {kChallenge, "", "PKCE flow requires code_challenge_method and code_challenge"},
        {"", "s256", "PKCE flow requires code_challenge_method and code_challenge"},
        {QString(42, 'a'), "s256", "code challenge has to be between 43 and 128 characters"},
        {QString(128, 'a'), "s256", "s256"},
        {QString(129, 'a'), "s256", "code challenge has to be between 43 and 128 characters"},
        {QString(42, 'a') + "+", "s256",
         "code challenge can only contain alphanumeric characters, hyphens, periods, underscores and tildes"},
        {kChallenge, "sha512", "Invalid code_challenge_method"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.challenge.toStdString() + " / " + c.method.toStdString());
        try {
            EXPECT_EQ(Pkce::validate(c.challenge, c.method), c.result);
        } catch (const AuthError &error) {
            EXPECT_EQ(error.message, c.result);
            EXPECT_EQ(error.status, 400);
            EXPECT_EQ(error.code, "validation_failed");
        }
    }
}

TEST(PkceTest, VerifiesTheVerifierAgainstTheChallenge) {
    EXPECT_TRUE(Pkce::verifies(kVerifier, kChallenge, "s256"));
    EXPECT_FALSE(Pkce::verifies(kVerifier + "x", kChallenge, "s256"));
    EXPECT_FALSE(Pkce::verifies(kChallenge, kChallenge, "s256"));
    EXPECT_TRUE(Pkce::verifies(kVerifier, kVerifier, "plain"));
    EXPECT_FALSE(Pkce::verifies(kVerifier, kChallenge, "plain"));
}

} // namespace
