/*
 * Table-driven checks of PlimzetAuth's pure helpers. They cover the display name and picture
 * offered at onboarding, recognition of relay addresses, and how a sign-in redirect address is
 * split into attempt, code and error. They also check that errors map onto a small set of fixed
 * messages. Each case is built in the test and passed straight to a static function, so no network
 * or session state is involved.
 */
#include "core/PlimzetAuth.h"

#include "TestPrinting.h"
#include "supabase/auth/User.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// Builds a user with a fixed id, so that only the address and metadata differ between cases.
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
    // Expected order: full_name, then name, then the part of the address before '@'. Non-string or
    // null values are skipped, and names are not trimmed. A lone "@example.com" gives an empty
    // name, and a missing user gives an empty seed. For the picture, avatar_url comes before
    // picture, and a non-string avatar falls through.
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
    // SCOPED_TRACE labels each failure with its case name, since all cases share one set of
    // expectations.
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
    // Spaces and tabs around the address and the letter case are ignored. The relay domain must be
    // exactly the host after the '@': a longer host, a prefixed host, or the domain used as the
    // local part all fail.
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

// What an address says is read from where the server writes it: the attempt and the code from the
// query only, an error from the query or else the fragment. The banner only ever shows the app's
// own sentences, whatever the address's description says.
TEST(PlimzetAuth, RedirectsAreReadForTheirAttemptAndShownInTheAppsOwnWords) {
    const QString cancelled = QStringLiteral("Sign-in was cancelled. You can try again whenever you like.");
    const QString unavailable =
        QStringLiteral("Signing in isn’t working right now. Please try again in a moment.");
    const QString general = QStringLiteral("Couldn’t finish signing in. Please try again.");
    struct Case {
        const char *address;
        const char *attempt;
        const char *code;
        QString message; // empty: the address reports no error
    };
    // Attempt and code count only from the query, so a code or attempt in the fragment is ignored.
    // An error is read from the query or, failing that, the fragment. access_denied gives the
    // cancelled sentence unless error_code names something else, such as signup_disabled.
    // server_error and temporarily_unavailable give the unavailable sentence. Any other error or
    // error_code gives the general one.
    const Case cases[] = {
        {"plimzet://auth-callback?attempt=a-1_B&code=c0de", "a-1_B", "c0de", {}},
        {"plimzet://auth-callback?attempt=a1#code=frag&access_token=t&refresh_token=r", "a1", "", {}},
        {"plimzet://auth-callback#attempt=a1&code=c", "", "", {}},
        {"plimzet://auth-callback?attempt=a1&error=access_denied&error_code=access_denied"
         "&error_description=The+sign-in+was+cancelled.",
         "a1", "", cancelled},
        {"plimzet://auth-callback?attempt=a1#error=access_denied", "a1", "", cancelled},
        {"plimzet://auth-callback?attempt=a1&error=access_denied&error_code=signup_disabled", "a1", "",
         general},
        {"plimzet://auth-callback?attempt=a1&error=server_error&error_description=Call%20%2B1-555-0100", "a1",
         "", unavailable},
        {"plimzet://auth-callback?attempt=a1&error=temporarily_unavailable", "a1", "", unavailable},
        {"plimzet://auth-callback?attempt=a1&error_code=bad_oauth_state", "a1", "", general},
        {"plimzet://"
         "auth-callback?attempt=a1&error=invalid_request&error_description=Your%20account%20is%20locked",
         "a1", "", general},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        const auto redirect = PlimzetAuth::SignInRedirect::fromUrl(QUrl(QString::fromUtf8(c.address)));
        EXPECT_EQ(redirect.attempt, QString::fromUtf8(c.attempt));
        EXPECT_EQ(redirect.code, QString::fromUtf8(c.code));
        // An address counts as failed exactly when a message is expected. Cases with no error
        // carry an empty message.
        EXPECT_EQ(redirect.failed(), !c.message.isEmpty());
        // The message is only asked for on failed redirects, so nothing is expected of it for
        // successful ones.
        if (redirect.failed()) {
            EXPECT_EQ(PlimzetAuth::redirectErrorMessage(redirect), c.message);
        }
    }
    // The description is still parsed and kept even though it is never shown. '+' becomes a space
    // and %2B a literal plus.
    const auto described = PlimzetAuth::SignInRedirect::fromUrl(QUrl(
        QStringLiteral("plimzet://auth-callback?attempt=a&error=x&error_description=Call+%2B1-555-0100")));
    EXPECT_EQ(described.errorDescription, QStringLiteral("Call +1-555-0100"));
}

} // namespace
