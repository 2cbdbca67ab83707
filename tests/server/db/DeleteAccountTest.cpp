/*
 * Exercises edge.delete_account against a world seeded in SetUp as the database owner. It then
 * proves the removal by scanning the rows of every non-system table, as text, for the deleted
 * user's id. Calls go through DbSession::as, so each runs with a caller's role and claims inside
 * the transaction that DbTest rolls back. Besides the full deletion, the tests cover a user who
 * never made a profile, callers the function must refuse, and auth.require_live_session before and
 * after a deletion.
 */
#include "DbTest.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// "alice" has a bit of everything: friends (bob, carol), requests both ways and answered ones,
// plimzets sent and received, mutes and blocks in both directions, and in the auth schema an
// identity, two sessions with refresh tokens and a finished PKCE sign-in. bob and carol are
// friends with each other and keep their own rows.
class DeleteAccountTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        // When DbTest::SetUp skipped for want of a database, world was never created, so returning
        // here keeps the seeding below from using an empty pointer.
        if (IsSkipped())
            return;
        alice = world->person("alice");
        bob = world->person("bob");
        carol = world->person("carol");
        erin = world->person("erin");
        world->befriend(alice, bob);
        world->befriend(alice, carol);
        world->befriend(bob, carol);
        // Three requests touch alice: one from erin with the default status, one alice sent and
        // cancelled, and one from bob marked accepted, so her id sits in request rows of several
        // states.
        world->request(erin, alice);
        world->request(alice, erin, "cancelled");
        world->request(bob, alice, "accepted");
        world->plimzet(alice, bob);
        world->plimzet(bob, alice);
        world->plimzet(carol, alice);
        // This is the one plimzet that does not involve alice; its id is kept so the first test
        // can check that it survives.
        bobToCarol = world->plimzet(bob, carol);
        world->mute(alice, bob);
        world->mute(carol, alice);
        world->block(alice, erin);
        world->block(erin, alice);
        // provider_id and the jsonb sub both repeat alice's id, so the text scan must also find it
        // nested in JSON and in a column other than user_id.
        seed("insert into auth.identities (provider_id, user_id, identity_data, provider) "
             "values ($1, $2, jsonb_build_object('sub', $1::text, 'email', 'alice@example.test'), 'google')",
             {"google-" + alice.id, alice.id});
        for (int i = 0; i < 2; ++i) {
            // Each refresh token points at the session inserted just before it, whose id seed
            // takes from the returning clause.
            const std::string session =
                seed("insert into auth.sessions (user_id) values ($1) returning id", {alice.id});
            seed("insert into auth.refresh_tokens (token, user_id, session_id) "
                 "values (gen_random_uuid()::text, $1, $2)",
                 {alice.id, session});
        }
        seed("insert into auth.flow_state (user_id, auth_code, code_challenge_method, code_challenge, "
             "provider_type, authentication_method) values ($1, gen_random_uuid()::text, 's256', 'c', "
             "'google', 'oauth')",
             {alice.id});
    }

    // Runs seeding SQL as the owner. A failure is recorded without stopping the test and names the
    // statement. Returns the first cell, or an empty string when the statement failed or returned
    // no rows, as inserts without returning do.
    std::string seed(const std::string &sql, const std::vector<std::string> &params) {
        const Outcome outcome = db->run(sql, params);
        EXPECT_TRUE(outcome.ok()) << outcome.message << " in " << sql;
        return outcome.ok() && !outcome.rows.empty() ? outcome.value() : std::string();
    }

    Outcome deleteAccount(const Caller &caller) {
        // The edge functions take one jsonb argument; delete_account is given an empty object and
        // answers with one JSON value in the single cell.
        return db->as(caller, "select edge.delete_account('{}'::jsonb)");
    }

    // "schema.table" of every table of the database (not the system's) with a row that holds the
    // text anywhere: in any column, of any type, nested in JSON.
    std::vector<std::string> tablesMentioning(const std::string &text) {
        const Outcome tables =
            db->run("select format('%I.%I', n.nspname, c.relname) from pg_class c "
                    "join pg_namespace n on n.oid = c.relnamespace "
                    "where c.relkind in ('r', 'p') and n.nspname not in ('pg_catalog', 'information_schema') "
                    "and n.nspname not like 'pg\\_%' order by 1");
        EXPECT_TRUE(tables.ok()) << tables.message;
        // A floor on the count guards against the catalog query finding nothing, which would make
        // an empty result meaningless.
        EXPECT_GE(tables.rows.size(), 11u); // the six public tables and five of the auth schema at least
        std::vector<std::string> found;
        for (const auto &row : tables.rows) {
            const std::string table = *row[0];
            // A table name cannot be a bind parameter, so it is concatenated. Casting the row to
            // text renders every column, JSON included, so strpos finds the id wherever it sits.
            const Outcome count =
                db->run("select count(*) from " + table + " t where strpos(t::text, $1) > 0", {text});
            EXPECT_TRUE(count.ok()) << table << ": " << count.message;
            // Each hit is reported as, for example, public.plimzets (3), so a failure shows where
            // rows were left and how many.
            if (count.ok() && count.value() != "0")
                found.push_back(table + " (" + count.value() + ")");
        }
        return found;
    }

    // Returns the first cell of the result as text, with no check that the statement succeeded.
    std::string scalar(const std::string &sql, const std::vector<std::string> &params = {}) {
        return db->run(sql, params).value();
    }

    Person alice, bob, carol, erin;
    std::string bobToCarol;
};

TEST_F(DeleteAccountTest, RemovesEveryRowOfTheUserAndNothingElse) {
    // Without this check, the empty scan after deletion could pass on a world that never held
    // alice's id.
    ASSERT_FALSE(tablesMentioning(alice.id).empty());

    const Outcome deleted = deleteAccount(alice.caller());
    ASSERT_TRUE(deleted.ok()) << deleted.message;
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(deleted.value())).object();
    EXPECT_EQ(answer.value("id").toString().toStdString(), alice.id);
    EXPECT_TRUE(answer.value("deleted").toBool());

    // Comparing with an empty vector prints the offending tables when rows remain.
    EXPECT_EQ(tablesMentioning(alice.id), std::vector<std::string>{});
    // The others keep their accounts, their friendship and the plimzet between them.
    EXPECT_EQ(
        scalar("select count(*) from public.profiles where id in ($1, $2, $3)", {bob.id, carol.id, erin.id}),
        "3");
    EXPECT_EQ(scalar("select count(*) from auth.users where id in ($1, $2, $3)", {bob.id, carol.id, erin.id}),
              "3");
    // Friendships keep the smaller uuid in user_id_a, hence least and greatest to find the
    // bob-carol pair.
    EXPECT_EQ(scalar("select count(*) from public.friendships where least($1::uuid, $2::uuid) = user_id_a "
                     "and greatest($1::uuid, $2::uuid) = user_id_b",
                     {bob.id, carol.id}),
              "1");
    EXPECT_EQ(scalar("select count(*) from public.plimzets where id = $1", {bobToCarol}), "1");

    // As far as bob can see, alice never existed.
    const Outcome seen =
        db->as(bob.caller(),
               "select (select count(*) from public.profiles where id = $1) + "
               "(select count(*) from public.plimzets where from_user = $1 or to_user = $1) + "
               "(select count(*) from public.friendships where user_id_a = $1 or user_id_b = $1)",
               {alice.id});
    // Running as bob applies his row-level security. The three counts are summed so one value
    // shows whether any profile, plimzet or friendship of alice's is still visible to him.
    ASSERT_TRUE(seen.ok()) << seen.message;
    EXPECT_EQ(seen.value(), "0");
}

TEST_F(DeleteAccountTest, AnAccountStillInOnboardingCanGo) {
    // The second argument false makes a person who is signed in but has no profile, so
    // delete_account must cope with that user's rows missing from public tables.
    const Person newcomer = world->person("newcomer", false);
    const Outcome deleted = deleteAccount(newcomer.caller());
    ASSERT_TRUE(deleted.ok()) << deleted.message;
    EXPECT_EQ(tablesMentioning(newcomer.id), std::vector<std::string>{});
}

TEST_F(DeleteAccountTest, OnlyASignedInUserDeletesThemselves) {
    // None of these callers has a user id. The anonymous and service roles are refused with 42501
    // and no hint, while an authenticated role without sub is refused with PT401 and the
    // not_signed_in hint.
    const struct {
        const char *name;
        Caller caller;
        const char *sqlstate;
        const char *hint;
    } cases[] = {
        {"anonymous", Caller::anonymous(), "42501", ""},
        {"service role without a user", {"service_role", R"({"role":"service_role"})"}, "42501", ""},
        {"authenticated without a user",
         {"authenticated", R"({"role":"authenticated"})"},
         "PT401",
         "not_signed_in"},
    };
    for (const auto &c : cases) {
        const Outcome refused = deleteAccount(c.caller);
        EXPECT_EQ(refused.sqlstate, c.sqlstate) << c.name << ": " << refused.message;
        EXPECT_EQ(refused.hint, c.hint) << c.name;
    }
    // None of the refused calls removed anything; alice's user row is still there.
    EXPECT_EQ(scalar("select count(*) from auth.users where id = $1", {alice.id}), "1");
}

TEST_F(DeleteAccountTest, LiveSessionCheck) {
    const std::string session =
        seed("insert into auth.sessions (user_id) values ($1) returning id", {alice.id});
    const std::string bobsSession =
        seed("insert into auth.sessions (user_id) values ($1) returning id", {bob.id});
    // An id the test uses for a user and a session that it expects no row to hold.
    const std::string nobody = "00000000-0000-4000-8000-00000000dead";
    const struct {
        const char *name;
        std::string user;
        std::optional<std::string> session;
        const char *hint; // empty: accepted
    } cases[] = {
        {"user and session", alice.id, session, ""},
        {"user without a session claim", alice.id, std::nullopt, ""},
        {"someone else's session", alice.id, bobsSession, "session_not_found"},
        {"no such session", alice.id, nobody, "session_not_found"},
        {"no such user", nobody, std::nullopt, "user_not_found"},
    };
    for (const auto &c : cases) {
        // Parameters are strings only, so a missing session is written as a literal null in a
        // second SQL text rather than bound.
        const Outcome outcome =
            c.session ? db->as(alice.caller(), "select auth.require_live_session($1::uuid, $2::uuid)",
                               {c.user, *c.session})
                      : db->as(alice.caller(), "select auth.require_live_session($1::uuid, null)", {c.user});
        EXPECT_EQ(outcome.hint, c.hint) << c.name << ": " << outcome.message;
        // *c.hint is the hint's first character: an empty hint expects an empty sqlstate, and any
        // other hint expects PT401.
        EXPECT_EQ(outcome.sqlstate, *c.hint ? "PT401" : "") << c.name;
    }

    // Deleting alice removes her sessions, so the session that passed the first case is now
    // reported as not found, even when another caller asks.
    ASSERT_TRUE(deleteAccount(alice.caller()).ok());
    const Outcome after =
        db->as(bob.caller(), "select auth.require_live_session($1::uuid, $2::uuid)", {alice.id, session});
    EXPECT_EQ(after.hint, "session_not_found");
}

} // namespace
