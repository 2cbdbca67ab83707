/*
 * Exercises FriendsService against the test backend through the shared client, calling
 * signInShared between steps to see each side of a request or friendship. The fixture onboards
 * fresh accounts, and some tests seed friendships straight into the database with TestDb.
 * Server-side refusals are read back through plimzetErrorOf as PlimzetError codes and messages.
 */
#include "IntegrationHelpers.h"
#include "TestAccounts.h"
#include "TestAwait.h"
#include "TestDb.h"
#include "TestPrinting.h"
#include "backend/FriendsService.h"
#include "backend/SupabaseClient.h"

#include <gtest/gtest.h>
#include <qcorotask.h>

using namespace plimzet;

namespace {

// Renders each request as "from->to", so lists compare by direction and order without depending on
// request ids.
QStringList idsOf(const QList<FriendRequest> &requests) {
    QStringList ids;
    for (const FriendRequest &request : requests)
        ids.append(request.from_user + QStringLiteral("->") + request.to_user);
    return ids;
}

QStringList friendIds(const QList<Friend> &friends) {
    QStringList ids;
    for (const Friend &friendRecord : friends)
        ids.append(friendRecord.id);
    return ids;
}

// Three people with profiles; the shared client is left signed in as the last one.
class FriendsServiceIntegration : public ::testing::Test {
protected:
    // Tests call signInShared before acting, so this loop's order only sets the starting account.
    void SetUp() override {
        for (TestAccount *account : {&ann, &ben, &cat})
            onboardShared(*account);
    }

    TestAccount ann = TestAccount::fresh("fa");
    TestAccount ben = TestAccount::fresh("fb");
    TestAccount cat = TestAccount::fresh("fc");
};

TEST_F(FriendsServiceIntegration, RequestByEmailAndHandleThenAcceptCancelAndRemove) {
    signInShared(ann);
    awaitTask(FriendsService::sendFriendRequest(ben.email, std::nullopt));
    awaitTask(FriendsService::sendFriendRequest(std::nullopt, cat.handle));

    FriendsService::FriendRequests annRequests = awaitTask(FriendsService::listFriendRequests());
    EXPECT_TRUE(annRequests.incoming.isEmpty());
    // Cat's request is expected first because it was sent second and outgoing lists are newest
    // first.
    EXPECT_EQ(idsOf(annRequests.outgoing), (QStringList{ann.id + "->" + cat.id, ann.id + "->" + ben.id}))
        << "newest first";
    // Guards the indexing below.
    ASSERT_EQ(annRequests.outgoing.size(), 2);
    const FriendRequest toCat = annRequests.outgoing[0];
    EXPECT_EQ(toCat.status, FriendRequestStatus::pending);
    ASSERT_TRUE(toCat.to_profile);
    EXPECT_EQ(toCat.to_profile->handle, cat.handle);
    ASSERT_TRUE(toCat.from_profile);
    EXPECT_EQ(toCat.from_profile->id, ann.id);

    // After cancelling, only the request to ben is left in ann's outgoing list.
    awaitTask(FriendsService::cancelFriendRequest(toCat.id));
    annRequests = awaitTask(FriendsService::listFriendRequests());
    EXPECT_EQ(idsOf(annRequests.outgoing), QStringList{ann.id + "->" + ben.id})
        << "cancelled requests are not listed";

    // The cancelled request must not show up as incoming on cat's side either.
    signInShared(cat);
    EXPECT_TRUE(awaitTask(FriendsService::listFriendRequests()).incoming.isEmpty());

    signInShared(ben);
    const FriendsService::FriendRequests benRequests = awaitTask(FriendsService::listFriendRequests());
    ASSERT_EQ(benRequests.incoming.size(), 1);
    EXPECT_TRUE(benRequests.outgoing.isEmpty());
    awaitTask(FriendsService::acceptFriendRequest(benRequests.incoming[0].id));
    // Comparing with a default FriendRequests checks that both incoming and outgoing are empty
    // after accepting.
    EXPECT_EQ(awaitTask(FriendsService::listFriendRequests()), FriendsService::FriendRequests())
        << "an accepted request leaves the pending lists";
    const QList<Friend> benFriends = awaitTask(FriendsService::listFriends());
    ASSERT_EQ(benFriends.size(), 1);
    EXPECT_EQ(benFriends[0].id, ann.id);
    EXPECT_EQ(benFriends[0].handle, ann.handle);
    EXPECT_EQ(benFriends[0].display_name, ann.name);
    EXPECT_FALSE(benFriends[0].friended_at.isEmpty());
    // A friend with no presence data lists as offline with no platforms.
    EXPECT_FALSE(benFriends[0].online);
    EXPECT_TRUE(benFriends[0].platforms.isEmpty());

    signInShared(ann);
    EXPECT_EQ(friendIds(awaitTask(FriendsService::listFriends())), QStringList{ben.id})
        << "the friendship lists from either side, whichever id sorts first";
    awaitTask(FriendsService::removeFriend(ben.id));
    EXPECT_TRUE(awaitTask(FriendsService::listFriends()).isEmpty());
    // A second removal of a friendship that no longer exists must finish without raising, since
    // awaitTask would pass the error on and fail the test.
    awaitTask(FriendsService::removeFriend(ben.id));
    signInShared(ben);
    // The removal done on ann's side also empties ben's list.
    EXPECT_TRUE(awaitTask(FriendsService::listFriends()).isEmpty());
}

TEST_F(FriendsServiceIntegration, RemoveWorksWhicheverIdSortsFirst) {
    // Seeds friendships directly with the smaller uuid in user_id_a. Which column ann lands in
    // depends on how the uuids compare, so removal is tested with ann on either side.
    TestDb db;
    for (const TestAccount *other : {&ben, &cat}) {
        db.query("insert into public.friendships (user_id_a, user_id_b) values (least($1::uuid, $2::uuid), "
                 "greatest($1::uuid, $2::uuid))",
                 {ann.id.toUtf8(), other->id.toUtf8()});
    }
    signInShared(ann);
    // Both lists are sorted because listing order is not what this test checks.
    QStringList expected{ben.id, cat.id};
    QStringList listed = friendIds(awaitTask(FriendsService::listFriends()));
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
    awaitTask(FriendsService::removeFriend(ben.id));
    awaitTask(FriendsService::removeFriend(cat.id));
    // Counts every friendship row with ann in either column; the scalar comes back as text, so
    // zero is "0".
    EXPECT_EQ(db.scalar("select count(*) from public.friendships where $1::uuid in (user_id_a, user_id_b)",
                        {ann.id.toUtf8()}),
              "0");
}

TEST_F(FriendsServiceIntegration, EdgeFunctionFailuresCarryTheServersMessage) {
    signInShared(ann);
    struct Case {
        std::optional<QString> email;
        std::optional<QString> handle;
        QString message;
        QString code;
    };
    // Each case should be refused with its own code: an unknown handle, an unknown email, ann's
    // own handle, and neither target given.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("nobody_") + uniqueHandle("n").right(8),
         "We couldn’t find anyone with that handle.", "user_not_found"},
        {QStringLiteral("nobody-at-all@example.test"), std::nullopt,
         "We couldn’t find anyone with that email.", "user_not_found"},
        {std::nullopt, ann.handle, "You can’t add yourself.", "self_request"},
        {std::nullopt, std::nullopt, "Enter an email or a handle.", "missing_target"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const PlimzetError error = plimzetErrorOf(FriendsService::sendFriendRequest(c.email, c.handle));
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.code(), c.code);
    }
    // A first request to ben succeeds, so that the identical second one is refused with the
    // already-sent message.
    awaitTask(FriendsService::sendFriendRequest(std::nullopt, ben.handle));
    const PlimzetError twice = plimzetErrorOf(FriendsService::sendFriendRequest(std::nullopt, ben.handle));
    EXPECT_EQ(twice.message(), QStringLiteral("You’ve already sent them a request."));

    // Ann is the sender of this request, so her accepting it must be refused.
    const FriendRequest mine = awaitTask(FriendsService::listFriendRequests()).outgoing.at(0);
    const PlimzetError ownAccept = plimzetErrorOf(FriendsService::acceptFriendRequest(mine.id));
    EXPECT_EQ(ownAccept.message(), QStringLiteral("Only the person you asked can accept your request."));
}

// Runs without the fixture. When signed out, the list calls return empty results instead of
// failing, while removeFriend raises "Not signed in." with no code.
TEST(FriendsServiceSignedOut, ListsAreEmptyAndRemoveNeedsASignIn) {
    signOutShared();
    EXPECT_TRUE(awaitTask(FriendsService::listFriends()).isEmpty());
    EXPECT_EQ(awaitTask(FriendsService::listFriendRequests()), FriendsService::FriendRequests());
    const PlimzetError error = plimzetErrorOf(FriendsService::removeFriend(QStringLiteral("x")));
    EXPECT_EQ(error.message(), QStringLiteral("Not signed in."));
    EXPECT_EQ(error.code(), std::nullopt);
}

} // namespace
