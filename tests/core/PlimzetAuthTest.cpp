#include "core/PlimzetAuth.h"

#include "TestPrinting.h"
#include "core/AppleSignIn.h"
#include "supabase/auth/User.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

TEST(PlimzetAuth, NoncesHaveTheLengthAskedForFromTheAlphabet) {
    const QString alphabet =
        QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-._");
    for (int length : {1, 15, 16, 17, 32, 100}) {
        const QString nonce = PlimzetAuth::makeNonce(length);
        ASSERT_EQ(nonce.size(), length);
        for (QChar c : nonce)
            EXPECT_TRUE(alphabet.contains(c)) << int(c.unicode());
    }
    EXPECT_EQ(PlimzetAuth::makeNonce(0), QString());
    EXPECT_EQ(PlimzetAuth::makeNonce(-5), QString());
    EXPECT_NE(PlimzetAuth::makeNonce(32), PlimzetAuth::makeNonce(32));
}

TEST(PlimzetAuth, Sha256IsTheLowerCaseHexDigestOfTheUtf8Bytes) {
    struct Case {
        QString text;
        const char *digest;
    };
    const Case cases[] = {
        {QString(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QStringLiteral("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {QStringLiteral("é"), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlimzetAuth::sha256(c.text), QString::fromLatin1(c.digest)) << c.text.toStdString();
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    EXPECT_TRUE(hex.match(PlimzetAuth::sha256(PlimzetAuth::makeNonce(32))).hasMatch());
}

supabase::User user(std::optional<QString> email, QJsonObject metadata) {
    supabase::User u;
    u.id = QStringLiteral("00000000-0000-0000-0000-000000000001");
    u.email = std::move(email);
    u.userMetadata = std::move(metadata);
    return u;
}

TEST(PlimzetAuth, OnboardingSeedTakesNameAndPictureFromMetadataThenTheAddress) {
    struct Case {
        const char *name;
        std::optional<supabase::User> user;
        OnboardingSeed seed;
    };
    const QString address = QStringLiteral("ada.l@example.com");
    const Case cases[] = {
        {"full name first",
         user(address, {{"full_name", "Ada Lovelace"}, {"name", "Ada"}}),
         {QStringLiteral("Ada Lovelace"), std::nullopt}},
        {"a number is no name",
         user(address, {{"full_name", 42}, {"name", "Ada"}}),
         {QStringLiteral("Ada"), std::nullopt}},
        {"a null is no name",
         user(address, {{"full_name", QJsonValue()}}),
         {QStringLiteral("ada.l"), std::nullopt}},
        {"the address's local part", user(address, {}), {QStringLiteral("ada.l"), std::nullopt}},
        {"an address without at sign",
         user(QStringLiteral("ada"), {}),
         {QStringLiteral("ada"), std::nullopt}},
        {"an address starting with at sign",
         user(QStringLiteral("@example.com"), {}),
         {QString(), std::nullopt}},
        {"a name is used untrimmed",
         user(address, {{"name", "  Ada  "}}),
         {QStringLiteral("  Ada  "), std::nullopt}},
        {"no address, no metadata", user(std::nullopt, {}), {QString(), std::nullopt}},
        {"nobody signed in", std::nullopt, {QString(), std::nullopt}},
        {"avatar before picture",
         user(address, {{"avatar_url", "https://a/1.png"}, {"picture", "https://a/2.png"}}),
         {QStringLiteral("ada.l"), QStringLiteral("https://a/1.png")}},
        {"picture when the avatar is no string",
         user(address, {{"avatar_url", 7}, {"picture", "https://a/2.png"}}),
         {QStringLiteral("ada.l"), QStringLiteral("https://a/2.png")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const OnboardingSeed seed = PlimzetAuth::onboardingSeed(c.user);
        EXPECT_EQ(seed.suggestedDisplayName, c.seed.suggestedDisplayName);
        EXPECT_EQ(seed.avatarURL, c.seed.avatarURL);
    }
}

TEST(PlimzetAuth, RelayAddressesAreRecognisedTrimmedAndInAnyCase) {
    struct Case {
        std::optional<QString> email;
        bool relay;
    };
    const Case cases[] = {
        {QStringLiteral("abc123@privaterelay.appleid.com"), true},
        {QStringLiteral(" \tAbC@PrivateRelay.AppleID.com  "), true},
        {QStringLiteral("abc@privaterelay.appleid.com\n"), false},
        {QStringLiteral("privaterelay.appleid.com@example.com"), false},
        {QStringLiteral("abc@privaterelay.appleid.com.example.com"), false},
        {QStringLiteral("abc@notprivaterelay.appleid.com"), false},
        {QStringLiteral("someone@example.com"), false},
        {std::nullopt, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PlimzetAuth::isRelayEmail(c.email), c.relay) << c.email.value_or("(none)").toStdString();
}

TEST(PlimzetAuth, TheAppleRequestAsksForAddressAndNameWithTheHashedNonce) {
    AppleIdRequest request;
    PlimzetAuth::fillAppleRequest(request, QStringLiteral("raw-nonce"));
    EXPECT_EQ(request.requestedScopes, (QStringList{QStringLiteral("email"), QStringLiteral("fullName")}));
    EXPECT_EQ(request.nonce, PlimzetAuth::sha256(QStringLiteral("raw-nonce")));
}

TEST(AppleSignIn, RedirectsBecomeTheSheetsOutcome) {
    const auto outcome = [](const char *address) {
        return appleCompletionFromRedirect(QUrl(QString::fromUtf8(address)));
    };

    const AppleCompletion token = outcome("plimzet://apple-callback?id_token=abc.def.ghi");
    ASSERT_TRUE(std::holds_alternative<AppleAuthorization>(token));
    EXPECT_EQ(std::get<AppleAuthorization>(token).identityToken, QByteArray("abc.def.ghi"));

    const AppleCompletion noToken = outcome("plimzet://apple-callback?state=1");
    ASSERT_TRUE(std::holds_alternative<AppleAuthorization>(noToken));
    EXPECT_FALSE(std::get<AppleAuthorization>(noToken).identityToken.has_value());

    const AppleCompletion cancelled = outcome("plimzet://apple-callback?error=cancelled");
    ASSERT_TRUE(std::holds_alternative<AppleAuthorizationError>(cancelled));
    EXPECT_EQ(std::get<AppleAuthorizationError>(cancelled).code, AppleAuthorizationError::canceledCode);

    const AppleCompletion failed =
        outcome("plimzet://apple-callback?error=server_error&error_description=Try%20later.");
    ASSERT_TRUE(std::holds_alternative<AppleAuthorizationError>(failed));
    EXPECT_EQ(std::get<AppleAuthorizationError>(failed).code, 0);
    EXPECT_EQ(std::get<AppleAuthorizationError>(failed).message, QStringLiteral("Try later."));
}

} // namespace
