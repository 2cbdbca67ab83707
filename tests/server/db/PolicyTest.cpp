/*
 * Table-driven checks of row-level security and privileges. Each PolicyCase runs one SQL text as
 * one of five actors, with {placeholders} filled from the seeded world, and expects either an
 * exact count of rows or a failure SQLSTATE. SetUp builds the people and rows and records their
 * ids in values, which fill consults, so seeding must finish before any case text is filled. Two
 * fixed tests follow: a profile never keeps an email, and cancelling a request sets responded_at.
 */
#include "DbTest.h"

#include <map>

namespace {

// PolicyTest::caller maps these to people: Owner is alice, Friend is bob, Stranger is carol, whom
// alice blocked, and NoProfile is dave.
enum class Actor { Owner, Friend, Stranger, NoProfile, Anonymous };

// What a statement must do: succeed touching exactly `rows` rows, or fail with `sqlstate`.
struct Expect {
    long rows = 0;
    std::string sqlstate;
};

// Success touching n rows; the empty sqlstate is what marks a success.
Expect rows(long n) {
    return {n, {}};
}
// 42501 is PostgreSQL's insufficient_privilege, raised when a role lacks a grant or a policy
// rejects a new row.
Expect denied() {
    return {0, "42501"};
}
// Other failures, such as 23505 for a unique violation or 23514 for a check violation in the cases
// below.
Expect fails(std::string sqlstate) {
    return {0, std::move(sqlstate)};
}

struct PolicyCase {
    std::string name;
    Actor actor;
    std::string sql; // {placeholders} are replaced with the world's ids, addresses and handles
    Expect expect;
};

// Lets gtest print a case in its failure messages instead of raw bytes.
std::ostream &operator<<(std::ostream &out, const PolicyCase &c) {
    return out << c.name << ": " << c.sql;
}

// The owner ("alice") is friends with "bob", has a pending request to him, an accepted one to
// "carol", sent him a plimzet, muted him and blocked carol. "dave" has signed in but has no
// profile yet.
class PolicyTest : public DbTest, public ::testing::WithParamInterface<PolicyCase> {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (IsSkipped())
            return;
        alice = world->person("alice");
        bob = world->person("bob");
        carol = world->person("carol");
        dave = world->person("dave", false);
        world->befriend(alice, bob);
        // Elements of a braced list are evaluated left to right, so the pending request to bob is
        // made before the accepted one to carol and before the plimzet. The mute and block come
        // after and have no placeholders.
        values = {{"alice", alice.id},
                  {"bob", bob.id},
                  {"carol", carol.id},
                  {"dave", dave.id},
                  {"aliceHandle", alice.handle},
                  {"carolHandle", carol.handle},
                  {"daveHandle", dave.handle},
                  {"bobEmail", bob.email},
                  {"daveEmail", dave.email},
                  {"request", world->request(alice, bob)},
                  {"accepted", world->request(alice, carol, "accepted")},
                  {"plimzet", world->plimzet(alice, bob)}};
        world->mute(alice, bob);
        world->block(alice, carol);
    }

    // Replaces each {key} with its value, resuming the search after the inserted text so a value
    // is never rescanned. The braces are part of the token, so {alice} does not match inside
    // {aliceHandle}, and JSON braces in a case's text match no key and are left as they are.
    std::string fill(std::string sql) const {
        for (const auto &[key, value] : values) {
            const std::string token = "{" + key + "}";
            for (auto at = sql.find(token); at != std::string::npos; at = sql.find(token, at + value.size()))
                sql.replace(at, token.size(), value);
        }
        return sql;
    }

    // Anonymous breaks out of the switch to the anonymous caller, which any value outside the enum
    // also gets.
    Caller caller(Actor actor) const {
        switch (actor) {
        case Actor::Owner:
            return alice.caller();
        case Actor::Friend:
            return bob.caller();
        case Actor::Stranger:
            return carol.caller();
        case Actor::NoProfile:
            return dave.caller();
        case Actor::Anonymous:
            break;
        }
        return Caller::anonymous();
    }

    Person alice, bob, carol, dave;
    std::map<std::string, std::string> values;
};

TEST_P(PolicyTest, AllowsExactlyWhatTheAppNeeds) {
    const PolicyCase &c = GetParam();
    const Outcome outcome = db->as(caller(c.actor), fill(c.sql));
    // An empty expected sqlstate means success: the statement must pass and touch exactly the
    // expected rows, which for a select the cases count as rows returned. Otherwise only the
    // sqlstate is compared.
    if (c.expect.sqlstate.empty()) {
        ASSERT_TRUE(outcome.ok()) << outcome.sqlstate << ": " << outcome.message;
        EXPECT_EQ(outcome.affected, c.expect.rows);
    } else {
        EXPECT_EQ(outcome.sqlstate, c.expect.sqlstate) << outcome.message;
    }
}

// Rows the policies hide are not errors: updates or deletes of someone else's rows succeed
// touching 0 rows, while a statement the role may not run at all, or a new row a policy rejects,
// fails with 42501. profile_handle_count_sees_everyone returns a row only when exactly one profile
// has carol's handle, showing that dave, without a profile, can check handles; filtering by email
// finds nobody because addresses are not kept.
const PolicyCase policyCases[] = {
    // profiles
    {"profile_owner_reads_own_row_whole", Actor::Owner, "select * from profiles where id = '{alice}'",
     rows(1)},
    {"profile_user_reads_others_public_columns", Actor::Owner,
     "select id, handle, display_name, avatar_url, created_at from profiles where id = '{carol}'", rows(1)},
    {"profile_handle_count_sees_everyone", Actor::NoProfile,
     "select count(*) from profiles where handle ilike '{carolHandle}' having count(*) = 1", rows(1)},
    {"profile_filter_by_address_finds_nobody", Actor::Owner,
     "select id from profiles where email = '{bobEmail}'", rows(0)},
    {"profile_anonymous_reads_nothing", Actor::Anonymous, "select id, handle from profiles", denied()},
    {"profile_insert_own", Actor::NoProfile,
     "insert into profiles (id, email, handle, display_name) values ('{dave}', '{daveEmail}', "
     "'{daveHandle}', "
     "'Dave') returning *",
     rows(1)},
    {"profile_insert_for_someone_else", Actor::Owner,
     "insert into profiles (id, email, handle, display_name) values ('{dave}', '', '{daveHandle}', 'Dave')",
     denied()},
    {"profile_insert_anonymous", Actor::Anonymous,
     "insert into profiles (id, email, handle, display_name) values ('{dave}', '', '{daveHandle}', 'Dave')",
     denied()},
    {"profile_insert_taken_handle", Actor::NoProfile,
     "insert into profiles (id, email, handle, display_name) values ('{dave}', '', '{aliceHandle}', 'Dave')",
     fails("23505")},
    {"profile_insert_handle_breaking_the_rule", Actor::NoProfile,
     "insert into profiles (id, email, handle, display_name) values ('{dave}', '', 'Dave Smith', 'Dave')",
     fails("23514")},
    {"profile_update_own_handle", Actor::Owner,
     "update profiles set handle = '{daveHandle}' where id = '{alice}' returning *", rows(1)},
    {"profile_update_own_to_taken_handle", Actor::Owner,
     "update profiles set handle = '{carolHandle}' where id = '{alice}'", fails("23505")},
    {"profile_update_someone_else", Actor::Owner,
     "update profiles set display_name = 'x' where id = '{carol}'", rows(0)},
    {"profile_update_own_id", Actor::Owner, "update profiles set id = '{dave}' where id = '{alice}'",
     denied()},
    {"profile_delete_own", Actor::Owner, "delete from profiles where id = '{alice}'", denied()},

    // friendships
    {"friendship_owner_reads", Actor::Owner, "select * from friendships", rows(1)},
    {"friendship_other_side_reads", Actor::Friend, "select * from friendships", rows(1)},
    {"friendship_stranger_reads_nothing", Actor::Stranger,
     "select * from friendships where user_id_a in "
     "('{alice}', '{bob}')",
     rows(0)},
    {"friendship_anonymous_reads", Actor::Anonymous, "select * from friendships", denied()},
    {"friendship_insert_directly", Actor::Owner,
     "insert into friendships (user_id_a, user_id_b) values (least('{alice}'::uuid, '{carol}'::uuid), "
     "greatest('{alice}'::uuid, '{carol}'::uuid))",
     denied()},
    {"friendship_update", Actor::Owner, "update friendships set created_at = now()", denied()},
    {"friendship_stranger_deletes", Actor::Stranger,
     "delete from friendships where user_id_a in "
     "('{alice}', '{bob}')",
     rows(0)},
    {"friendship_member_deletes", Actor::Friend, "delete from friendships", rows(1)},
    {"friendship_anonymous_deletes", Actor::Anonymous, "delete from friendships", denied()},

    // friend_requests
    {"request_sender_reads", Actor::Owner, "select * from friend_requests where id = '{request}'", rows(1)},
    {"request_addressee_reads", Actor::Friend, "select * from friend_requests where id = '{request}'",
     rows(1)},
    {"request_stranger_reads_nothing", Actor::Stranger,
     "select * from friend_requests where id = '{request}'", rows(0)},
    {"request_anonymous_reads", Actor::Anonymous, "select * from friend_requests", denied()},
    {"request_insert_directly", Actor::Owner,
     "insert into friend_requests (from_user, to_user) values ('{alice}', '{carol}')", denied()},
    {"request_sender_cancels_pending", Actor::Owner,
     "update friend_requests set status = 'cancelled' where id = '{request}'", rows(1)},
    {"request_addressee_cannot_cancel", Actor::Friend,
     "update friend_requests set status = 'cancelled' where id = '{request}'", rows(0)},
    {"request_stranger_cannot_cancel", Actor::Stranger,
     "update friend_requests set status = 'cancelled' where id = '{request}'", rows(0)},
    {"request_sender_cannot_accept_own", Actor::Owner,
     "update friend_requests set status = 'accepted' where id = '{request}'", denied()},
    {"request_addressee_cannot_accept_by_update", Actor::Friend,
     "update friend_requests set status = 'accepted' where id = '{request}'", rows(0)},
    {"request_answered_cannot_be_cancelled", Actor::Owner,
     "update friend_requests set status = 'cancelled' where id = '{accepted}'", rows(0)},
    {"request_redirect_to_someone_else", Actor::Owner,
     "update friend_requests set to_user = '{carol}' where id = '{request}'", denied()},
    {"request_delete", Actor::Owner, "delete from friend_requests where id = '{request}'", denied()},

    // plimzets
    {"plimzet_sender_reads", Actor::Owner, "select * from plimzets where id = '{plimzet}'", rows(1)},
    {"plimzet_recipient_reads", Actor::Friend, "select * from plimzets where id = '{plimzet}'", rows(1)},
    {"plimzet_stranger_reads_nothing", Actor::Stranger, "select * from plimzets where id = '{plimzet}'",
     rows(0)},
    {"plimzet_anonymous_reads", Actor::Anonymous, "select * from plimzets", denied()},
    {"plimzet_insert_directly", Actor::Owner,
     "insert into plimzets (from_user, to_user, emoji, settings) values ('{alice}', '{bob}', '🎉', "
     "'{\"intensity\":\"tiny\",\"duration\":\"brief\"}')",
     denied()},
    {"plimzet_update", Actor::Owner, "update plimzets set emoji = '💥' where id = '{plimzet}'", denied()},
    {"plimzet_delete", Actor::Friend, "delete from plimzets where id = '{plimzet}'", denied()},

    // mutes
    {"mute_owner_reads", Actor::Owner, "select muted_user from mutes", rows(1)},
    {"mute_muted_user_reads_nothing", Actor::Friend, "select muted_user from mutes", rows(0)},
    {"mute_anonymous_reads", Actor::Anonymous, "select muted_user from mutes", denied()},
    {"mute_owner_adds", Actor::Owner, "insert into mutes (muted_user) values ('{carol}')", rows(1)},
    {"mute_added_to_someone_elses_list", Actor::Owner,
     "insert into mutes (user_id, muted_user) values ('{bob}', '{carol}')", denied()},
    {"mute_owner_removes", Actor::Owner, "delete from mutes", rows(1)},
    {"mute_other_removes_nothing", Actor::Friend, "delete from mutes", rows(0)},
    {"mute_update", Actor::Owner, "update mutes set muted_user = '{carol}'", denied()},

    // blocks
    {"block_owner_reads", Actor::Owner, "select blocked from blocks", rows(1)},
    {"block_blocked_user_reads_nothing", Actor::Stranger, "select blocked from blocks", rows(0)},
    {"block_anonymous_reads", Actor::Anonymous, "select blocked from blocks", denied()},
    {"block_owner_adds", Actor::Owner, "insert into blocks (blocked) values ('{bob}')", rows(1)},
    {"block_added_to_someone_elses_list", Actor::Stranger,
     "insert into blocks (user_id, blocked) values ('{alice}', '{bob}')", denied()},
    {"block_owner_removes", Actor::Owner, "delete from blocks", rows(1)},
    {"block_blocked_user_removes_nothing", Actor::Stranger, "delete from blocks", rows(0)},

    // the auth schema and the edge functions
    {"auth_users_unreadable", Actor::Owner, "select email from auth.users", denied()},
    {"edge_function_anonymous", Actor::Anonymous,
     "select edge.send_friend_request('{\"to_handle\":\"{carolHandle}\"}')", denied()},
};

// Each instance is named after its case, so names must be unique and use only letters, digits and
// underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(Tables, PolicyTest, ::testing::ValuesIn(policyCases),
                         [](const auto &caseInfo) { return caseInfo.param.name; });

using ProfileEmailTest = DbTest;

// No statement any caller can send puts an address into the profiles table, so none can read one
// back: not the owner's own insert, not an update.
TEST_F(ProfileEmailTest, AddressesAreNeverStored) {
    // dave supplies his real address on both insert and update. returning email shows what was
    // stored, and an owner read afterwards confirms it.
    const Person dave = world->person("dave", false);
    const Outcome inserted = db->as(dave.caller(),
                                    "insert into profiles (id, email, handle, display_name) "
                                    "values ($1, $2, $3, 'Dave') returning email",
                                    {dave.id, dave.email, dave.handle});
    ASSERT_TRUE(inserted.ok()) << inserted.message;
    EXPECT_EQ(inserted.value(), "");

    const Outcome updated = db->as(
        dave.caller(), "update profiles set email = $2 where id = $1 returning email", {dave.id, dave.email});
    ASSERT_TRUE(updated.ok()) << updated.message;
    EXPECT_EQ(updated.value(), "");
    EXPECT_EQ(db->run("select email from profiles where id = $1", {dave.id}).value(), "");
}

using FriendRequestCancelTest = DbTest;

TEST_F(FriendRequestCancelTest, CancellingStampsTheAnswerTime) {
    const Person alice = world->person("alice");
    const Person bob = world->person("bob");
    const std::string id = world->request(alice, bob);
    // returning reports whether the update left responded_at set; t is the text of true.
    const Outcome cancelled = db->as(alice.caller(),
                                     "update friend_requests set status = 'cancelled' where id = $1 "
                                     "returning status, responded_at is not null",
                                     {id});
    ASSERT_TRUE(cancelled.ok()) << cancelled.message;
    EXPECT_EQ(cancelled.value(0, 0), "cancelled");
    EXPECT_EQ(cancelled.value(0, 1), "t");
}

} // namespace
