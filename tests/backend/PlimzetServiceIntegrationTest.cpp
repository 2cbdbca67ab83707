/*
 * Exercises PlimzetService and Preferences against the test backend. The fixture onboards three
 * accounts and makes Dee friends with Eve and Fox through direct inserts. Tests send plimzets,
 * read the history as different accounts, and check that mute and block rows are listed only for
 * the user who owns them. Edge function refusals arrive as PlimzetError values carrying the
 * server's code and message.
 */
#include "IntegrationHelpers.h"
#include "TestAccounts.h"
#include "TestAwait.h"
#include "TestDb.h"
#include "TestPrinting.h"
#include "backend/PlimzetService.h"
#include "backend/Preferences.h"

#include <gtest/gtest.h>
#include <qcorotask.h>

using namespace plimzet;

namespace {

// least/greatest put the smaller uuid in user_id_a whichever account is passed first.
void befriend(TestDb &db, const TestAccount &one, const TestAccount &other) {
    db.query("insert into public.friendships (user_id_a, user_id_b) values (least($1::uuid, $2::uuid), "
             "greatest($1::uuid, $2::uuid))",
             {one.id.toUtf8(), other.id.toUtf8()});
}

QStringList emojisOf(const QList<PlimzetWithProfiles> &history) {
    QStringList emojis;
    for (const PlimzetWithProfiles &row : history)
        emojis.append(row.emoji);
    return emojis;
}

// Dee is friends with Eve and Fox; the shared client is signed in as Dee.
class PlimzetServiceIntegration : public ::testing::Test {
protected:
    // Dee comes last in the loop so that she is the account the tests start from; the friendships
    // are inserted after onboarding.
    void SetUp() override {
        for (TestAccount *account : {&eve, &fox, &dee})
            onboardShared(*account);
        befriend(db, dee, eve);
        befriend(db, dee, fox);
    }

    TestDb db;
    TestAccount dee = TestAccount::fresh("pd");
    TestAccount eve = TestAccount::fresh("pe");
    TestAccount fox = TestAccount::fresh("pf");
};

TEST_F(PlimzetServiceIntegration, SendThenListTheHistoryWithAndWithoutAFriend) {
    const PlimzetSettings burst{PlimzetIntensity::large, PlimzetDuration::short_, PlimzetStyle::burst};
    // The returned id and created_at are checked later against the matching history row.
    const SendResponse sent = awaitTask(PlimzetService::send(eve.id, QStringLiteral("🎉"), burst));
    EXPECT_FALSE(sent.id.isEmpty());
    EXPECT_FALSE(sent.created_at.isEmpty());
    // An emoji made of several code points is still accepted as a single emoji.
    awaitTask(PlimzetService::send(fox.id, QStringLiteral("👩‍👩‍👧"), burst));
    signInShared(eve);
    const PlimzetSettings noStyle{PlimzetIntensity::tiny, PlimzetDuration::epic, std::nullopt};
    awaitTask(PlimzetService::send(dee.id, QStringLiteral("🦄"), noStyle));

    signInShared(dee);
    // With no friend given, the history holds every plimzet Dee sent or received: two sent and one
    // from Eve, three rows in all.
    const QList<PlimzetWithProfiles> all = awaitTask(PlimzetService::listRecent(20, std::nullopt));
    EXPECT_EQ(emojisOf(all), (QStringList{"🦄", "👩‍👩‍👧", "🎉"})) << "newest first";
    ASSERT_EQ(all.size(), 3);
    // The last row is the oldest, the first send to Eve.
    EXPECT_EQ(all[2].id, sent.id);
    EXPECT_EQ(all[2].created_at, sent.created_at);
    EXPECT_EQ(all[2].settings, burst);
    EXPECT_EQ(all[0].settings, noStyle) << "settings sent without a style come back without one";
    ASSERT_TRUE(all[0].from_profile && all[0].to_profile);
    EXPECT_EQ(all[0].from_profile->handle, eve.handle);
    EXPECT_EQ(all[0].to_profile->handle, dee.handle);

    // Eve's history with Dee holds the one she sent and the one she received; the plimzet to Fox
    // is left out.
    EXPECT_EQ(emojisOf(awaitTask(PlimzetService::listRecent(20, eve.id))), (QStringList{"🦄", "🎉"}))
        << "both directions with that friend, nothing with anyone else";
    EXPECT_EQ(emojisOf(awaitTask(PlimzetService::listRecent(20, fox.id))), QStringList{"👩‍👩‍👧"});
    // A limit of 2 keeps the two newest of the three rows.
    EXPECT_EQ(emojisOf(awaitTask(PlimzetService::listRecent(2, std::nullopt))),
              (QStringList{"🦄", "👩‍👩‍👧"}))
        << "the newest `limit` rows";

    // Every plimzet involving Eve also involves Dee, so Fox gets nothing for Eve.
    signInShared(fox);
    EXPECT_EQ(emojisOf(awaitTask(PlimzetService::listRecent(20, eve.id))), QStringList())
        << "plimzets between two other people are never listed";
}

TEST_F(PlimzetServiceIntegration, APlimzetToOneselfIsListedOnce) {
    // Inserted straight into the table with the same user as sender and recipient, and with
    // settings that have no style.
    db.query("insert into public.plimzets (from_user, to_user, emoji, settings) "
             "values ($1, $1, '🪞', '{\"intensity\":\"small\",\"duration\":\"brief\"}')",
             {dee.id.toUtf8()});
    // Dee is both sender and recipient, yet the row appears only once.
    EXPECT_EQ(emojisOf(awaitTask(PlimzetService::listRecent(20, std::nullopt))), QStringList{"🪞"});
}

TEST_F(PlimzetServiceIntegration, EdgeFunctionFailuresCarryTheServersMessage) {
    // The stranger is onboarded but never befriended, which triggers the not_friends refusal.
    TestAccount stranger = TestAccount::fresh("ps");
    onboardShared(stranger);
    signInShared(dee);
    const PlimzetSettings settings{PlimzetIntensity::small, PlimzetDuration::brief, PlimzetStyle::rain};
    struct Case {
        QString to;
        QString emoji;
        QString message;
        QString code;
    };
    const Case cases[] = {
        {stranger.id, "🎉", "You can only send plimzets to friends.", "not_friends"},
        {eve.id, "hi", "A plimzet is a single emoji.", "invalid_emoji"},
        {eve.id, "", "Pick an emoji to send.", "missing_emoji"},
        {"not-a-uuid", "🎉", "Choose a friend to send it to.", "invalid_recipient"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const PlimzetError error = plimzetErrorOf(PlimzetService::send(c.to, c.emoji, settings));
        EXPECT_EQ(error.message(), c.message);
        EXPECT_EQ(error.code(), c.code);
    }
    // None of the refused sends left a row in Dee's history.
    EXPECT_TRUE(awaitTask(PlimzetService::listRecent(20, std::nullopt)).isEmpty());
}

TEST_F(PlimzetServiceIntegration, MutesAndBlocksAreTheUsersOwnRows) {
    EXPECT_TRUE(awaitTask(Preferences::listMutes()).isEmpty());
    EXPECT_TRUE(awaitTask(Preferences::listBlocks()).isEmpty());
    // Dee mutes Eve and Fox and blocks Fox, while Eve mutes Dee; each user should see only the
    // rows they own.
    db.query("insert into public.mutes (user_id, muted_user) values ($1, $2), ($1, $3)",
             {dee.id.toUtf8(), eve.id.toUtf8(), fox.id.toUtf8()});
    db.query("insert into public.blocks (user_id, blocked) values ($1, $2)",
             {dee.id.toUtf8(), fox.id.toUtf8()});
    db.query("insert into public.mutes (user_id, muted_user) values ($1, $2)",
             {eve.id.toUtf8(), dee.id.toUtf8()});

    EXPECT_EQ(awaitTask(Preferences::listMutes()), (QSet<QString>{eve.id, fox.id}));
    EXPECT_EQ(awaitTask(Preferences::listBlocks()), QSet<QString>{fox.id});
    signInShared(eve);
    EXPECT_EQ(awaitTask(Preferences::listMutes()), QSet<QString>{dee.id});
    EXPECT_TRUE(awaitTask(Preferences::listBlocks()).isEmpty());
    signOutShared();
    // When signed out, the mute list comes back empty instead of raising.
    EXPECT_TRUE(awaitTask(Preferences::listMutes()).isEmpty()) << "fails open without a user";
}

TEST(PlimzetServiceSignedOut, HistoryIsEmpty) {
    signOutShared();
    // With no user signed in, the history call returns an empty list rather than an error.
    EXPECT_TRUE(awaitTask(PlimzetService::listRecent(20, std::nullopt)).isEmpty());
}

} // namespace
