/*
 * Exercises ProfileService against the test backend through the shared client. It covers creating,
 * reading and renaming the signed-in user's profile, the handle rule and uniqueness errors,
 * availability checks, and calls made with nobody signed in. Every test makes fresh accounts with
 * random handles, so tests do not collide in the shared database. awaitTask drives each coroutine
 * to its result, and the tests read the PlimzetError of a failing call through plimzetErrorOf.
 */
#include "IntegrationHelpers.h"
#include "TestAccounts.h"
#include "TestAwait.h"
#include "TestDb.h"
#include "TestPrinting.h"
#include "backend/ProfileService.h"
#include "backend/SupabaseClient.h"

#include <gtest/gtest.h>
#include <qcorotask.h>

using namespace plimzet;

namespace {

TEST(ProfileServiceIntegration, CreateReadAndRenameOwnProfile) {
    TestAccount alice = TestAccount::fresh("pa");
    signInShared(alice);
    // Before onboarding, reading the profile gives an absent value rather than an error.
    EXPECT_EQ(awaitTask(ProfileService::getMyProfile()), std::nullopt) << "no profile before onboarding";
    EXPECT_TRUE(awaitTask(ProfileService::isHandleAvailable(alice.handle)));

    // The handle is sent uppercased with whitespace around it, yet the created profile carries the
    // plain lowercase handle. The display name comes back trimmed.
    const QString typedHandle = QStringLiteral(" \t") + alice.handle.toUpper() + QStringLiteral("  ");
    const Profile created = awaitTask(
        ProfileService::createMyProfile(typedHandle, QStringLiteral("  Alice Liddell "), std::nullopt));
    EXPECT_EQ(created.id, alice.id);
    EXPECT_EQ(created.handle, alice.handle);
    EXPECT_EQ(created.display_name, QStringLiteral("Alice Liddell"));
    EXPECT_EQ(created.avatar_url, std::nullopt);
    EXPECT_FALSE(created.created_at.isEmpty());
    EXPECT_EQ(awaitTask(ProfileService::getMyProfile()), created);
    // The availability check ignores case: the uppercased form of a taken handle counts as taken.
    EXPECT_FALSE(awaitTask(ProfileService::isHandleAvailable(alice.handle.toUpper())));

    const QString renamed = uniqueHandle(QStringLiteral("pb"));
    const Profile updated = awaitTask(ProfileService::updateMyHandle(renamed));
    EXPECT_EQ(updated.handle, renamed);
    EXPECT_EQ(updated.display_name, created.display_name);
    // Renaming to the handle already held still succeeds.
    EXPECT_EQ(awaitTask(ProfileService::updateMyHandle(renamed)).handle, renamed)
        << "renaming to the current handle is sent and succeeds";
    // After the rename, the first handle reads as available again.
    EXPECT_TRUE(awaitTask(ProfileService::isHandleAvailable(alice.handle))) << "the old handle is free again";
}

TEST(ProfileServiceIntegration, EmptyDisplayNameBecomesTheHandleAndAvatarIsKept) {
    TestAccount bea = TestAccount::fresh("pc");
    signInShared(bea);
    const Profile created = awaitTask(ProfileService::createMyProfile(
        bea.handle, QStringLiteral(" \t "), QStringLiteral("https://example.org/bea.png")));
    // A display name of only whitespace falls back to the handle. The avatar address is stored as
    // given.
    EXPECT_EQ(created.display_name, bea.handle);
    EXPECT_EQ(created.avatar_url, QStringLiteral("https://example.org/bea.png"));
}

TEST(ProfileServiceIntegration, TakenHandlesAndTheHandleRule) {
    TestAccount first = TestAccount::fresh("pd");
    onboardShared(first);
    TestAccount second = TestAccount::fresh("pe");
    signInShared(second);

    const PlimzetError taken =
        plimzetErrorOf(ProfileService::createMyProfile(first.handle, "Second", std::nullopt));
    EXPECT_EQ(taken.message(), QStringLiteral("That handle is taken."));
    // 23505 is the PostgreSQL code for a unique violation.
    EXPECT_EQ(taken.code(), QStringLiteral("23505"));

    // Each of these breaks the rule in one way. "ab" has only 2 characters, the second contains
    // hyphens, the third has 21 letters (a through u), and the last has a non-ASCII letter.
    for (const QString &bad : {QStringLiteral("ab"), QStringLiteral("a-b-c"),
                               QStringLiteral("abcdefghijklmnopqrstu"), QStringLiteral("bj\u00f8rn")}) {
        SCOPED_TRACE(bad.toStdString());
        const PlimzetError rule =
            plimzetErrorOf(ProfileService::createMyProfile(bad, "Second", std::nullopt));
        EXPECT_EQ(rule.message(), QStringLiteral("Handle must be 3–20 chars: a–z, 0–9, underscore."));
        // A rule failure carries no code, unlike the uniqueness error.
        EXPECT_EQ(rule.code(), std::nullopt);
        // An invalid handle is reported as unavailable rather than raising an error.
        EXPECT_FALSE(awaitTask(ProfileService::isHandleAvailable(bad)));
    }

    onboardShared(second);
    const PlimzetError renameTaken = plimzetErrorOf(ProfileService::updateMyHandle(first.handle));
    EXPECT_EQ(renameTaken.message(), QStringLiteral("That handle is taken."));
    EXPECT_EQ(renameTaken.code(), QStringLiteral("23505"));
    // The second account already has a profile, so creating another one fails as a unique
    // violation even with a new handle.
    const PlimzetError again =
        plimzetErrorOf(ProfileService::createMyProfile(uniqueHandle("pf"), "", std::nullopt));
    EXPECT_EQ(again.message(), QStringLiteral("That handle is taken."))
        << "a second profile row is a unique violation";
}

// The owner's handle is 10 characters of stem plus "x9", 12 in all. The test checks that "_9" in
// an availability check matches the "x9", while "y9" does not match.
TEST(ProfileServiceIntegration, UnderscoreInAnAvailabilityCheckMatchesAnyCharacter) {
    TestAccount owner = TestAccount::fresh("pg");
    const QString stem = uniqueHandle(QStringLiteral("u")).left(10);
    owner.handle = stem + QStringLiteral("x9");
    onboardShared(owner);
    EXPECT_FALSE(awaitTask(ProfileService::isHandleAvailable(stem + QStringLiteral("_9"))));
    EXPECT_TRUE(awaitTask(ProfileService::isHandleAvailable(stem + QStringLiteral("y9"))));
}

TEST(ProfileServiceIntegration, NobodySignedIn) {
    signOutShared();
    EXPECT_EQ(currentUserId(), std::nullopt);
    EXPECT_EQ(awaitTask(ProfileService::getMyProfile()), std::nullopt);
    // The unary plus turns each captureless lambda into a function pointer, so both share one type
    // in the initializer list.
    for (auto *operation : {+[] { return ProfileService::createMyProfile("valid_handle", "", std::nullopt); },
                            +[] { return ProfileService::updateMyHandle("valid_handle"); }}) {
        const PlimzetError error = plimzetErrorOf(operation());
        EXPECT_EQ(error.message(), QStringLiteral("Not signed in."));
        EXPECT_EQ(error.code(), std::nullopt);
    }
    // "x" breaks the handle rule, yet the error is still about sign-in.
    const PlimzetError firstCheck = plimzetErrorOf(ProfileService::createMyProfile("x", "", std::nullopt));
    EXPECT_EQ(firstCheck.message(), QStringLiteral("Not signed in."))
        << "the sign-in is checked before the handle";
}

TEST(ProfileServiceIntegration, CurrentUserIdIsTheLowercaseId) {
    TestAccount carl = TestAccount::fresh("ph");
    signInShared(carl);
    const std::optional<QString> id = currentUserId();
    ASSERT_TRUE(id);
    // The id must be lowercase and 36 characters long, the canonical UUID text. It must also equal
    // the text form of auth.users.id for the account's e-mail address.
    EXPECT_EQ(*id, id->toLower());
    EXPECT_EQ(id->size(), 36);
    TestDb db;
    EXPECT_EQ(QString::fromUtf8(
                  db.scalar("select id::text from auth.users where email = $1", {carl.email.toUtf8()})),
              *id);
}

} // namespace
