/*
 * Exercises the delete-account function end to end over HTTP. Helpers sign users in through the
 * PKCE code exchange, call edge functions and REST paths with an apikey and an optional bearer
 * token, and concatenate everything a user can read into one text. The first test gives the
 * deleted user friends, requests, plimzets, a mute, a block and a live realtime subscription. It
 * then deletes her and checks that her id appears in no table, that others cannot see her, and
 * that her tokens are refused by REST, functions, auth, refresh and realtime. It also checks that
 * signing in again creates a different, empty account. The second test checks that keys without a
 * user are refused and that no user row goes.
 */
#include "TestBackend.h"
#include "TestDb.h"
#include "TestHttp.h"
#include "TestUsers.h"
#include "auth/AuthFlows.h"
#include "realtime/TestSocket.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace AuthFlows;

namespace {

struct Session {
    QString userId;
    QByteArray accessToken;
    QString refreshToken;
};

// A sign-in through the local identity page and the PKCE code exchange, as the app does it.
Session signIn(const QString &email) {
    // A random 64-bit number in base 36, written four times and cut to 48 characters. Thirteen
    // digits give 52 characters, which are cut to 48. Eleven digits give 44 characters, so nothing
    // is cut.
    const QByteArray verifier =
        QByteArray::number(QRandomGenerator::system()->generate64(), 36).repeated(4).left(48);
    const TestHttpResponse exchanged =
        token("pkce", {{"auth_code", googleCode(email, verifier)}, {"code_verifier", QString(verifier)}});
    // This is an EXPECT because the function returns a value; on failure the test goes on with
    // empty session fields.
    EXPECT_EQ(exchanged.status, 200) << exchanged.body.constData();
    const QJsonObject session = exchanged.json().object();
    return {session.value("user").toObject().value("id").toString(),
            session.value("access_token").toString().toLatin1(), session.value("refresh_token").toString()};
}

TestHeaders jsonHeaders(const QByteArray &accessToken, const QByteArray &apiKey = TestBackend::anonKey()) {
    TestHeaders headers{{"apikey", apiKey}, {"Content-Type", "application/json"}};
    // An empty token leaves out the Authorization header entirely, which is how the key-only cases
    // call without a user.
    if (!accessToken.isEmpty())
        headers.append({"Authorization", "Bearer " + accessToken});
    return headers;
}

TestHttpResponse invoke(const QByteArray &name, const QJsonObject &body, const QByteArray &accessToken,
                        const QByteArray &apiKey = TestBackend::anonKey()) {
    return testHttp("POST", "/functions/v1/" + name, jsonHeaders(accessToken, apiKey),
                    QJsonDocument(body).toJson(QJsonDocument::Compact));
}

TestHttpResponse rest(const QByteArray &method, const QByteArray &path, const QByteArray &accessToken,
                      const QJsonObject &body = {}) {
    return testHttp(method, "/rest/v1/" + path, jsonHeaders(accessToken),
                    body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QString randomHandle(const char *prefix) {
    // The modulo keeps the suffix to at most 11 decimal digits after the prefix.
    return QString::fromLatin1(prefix) +
           QString::number(QRandomGenerator::system()->generate64() % 100000000000ULL);
}

void makeProfile(const Session &session, const QString &handle) {
    const TestHttpResponse created =
        rest("POST", "profiles", session.accessToken,
             {{"id", session.userId}, {"handle", handle}, {"display_name", handle}});
    // This is ASSERT_EQ, so a failure only leaves this helper; the calling test still runs.
    ASSERT_EQ(created.status, 201) << created.body.constData();
}

QString code(const TestHttpResponse &response) {
    return response.json().object().value("code").toString();
}

// Ids named anywhere in the rows a user reads as the app reads them: friends, requests, history.
QString whatTheySee(const QByteArray &accessToken) {
    QString seen;
    // The friendship query embeds both profiles through the two foreign keys, so an id found only
    // in a friend's profile row still counts. Because all bodies are concatenated, contains()
    // finds a mention anywhere.
    for (const QByteArray &path :
         {QByteArray("friendships?select=*,a:profiles!friendships_user_id_a_fkey(*),"
                     "b:profiles!friendships_user_id_b_fkey(*)"),
          QByteArray("friend_requests?select=*"), QByteArray("plimzets?select=*"),
          QByteArray("mutes?select=*"), QByteArray("blocks?select=*"), QByteArray("profiles?select=id")}) {
        const TestHttpResponse read = rest("GET", path, accessToken);
        EXPECT_EQ(read.status, 200) << path.constData() << ": " << read.body.constData();
        seen += QString::fromUtf8(read.body);
    }
    return seen;
}

// Every table of the database (not the system's) whose rows mention the text anywhere.
QStringList tablesMentioning(const QString &text) {
    TestDb db;
    QStringList found;
    // relkind r and p select ordinary and partitioned tables. The underscore is escaped because a
    // bare _ in LIKE matches any character.
    const auto tables = db.query("select format('%I.%I', n.nspname, c.relname) from pg_class c "
                                 "join pg_namespace n on n.oid = c.relnamespace "
                                 "where c.relkind in ('r', 'p') "
                                 "and n.nspname not in ('pg_catalog', 'information_schema') "
                                 "and n.nspname not like 'pg\\_%'");
    for (const auto &row : tables) {
        const QByteArray table = *row[0];
        // Each row is cast to its text form and searched for the id as a substring, so a mention
        // in any column counts. The table name comes quoted from format with %I.
        if (db.scalar("select count(*) from " + table + " t where strpos(t::text, $1) > 0",
                      {text.toUtf8()}) != "0")
            found.append(QString::fromUtf8(table));
    }
    return found;
}

// Alice signs in, sets up, makes friends, sends and receives, mutes and blocks, listens on
// realtime, and deletes her account. Afterwards nothing of hers is left, the others see no trace
// of her, every token she held is refused, and signing in again makes a new, empty account.
TEST(AccountDeletionTest, EverythingGoesAndHerTokensAreRefused) {
    const QString email = uniqueEmail("deleted");
    const Session alice = signIn(email);
    // Signing in twice with one address must give the same user id under separate tokens. Both
    // sets of tokens are checked after deletion.
    const Session aliceElsewhere = signIn(email); // a second device: a second session
    ASSERT_EQ(aliceElsewhere.userId, alice.userId);
    makeProfile(alice, randomHandle("gone"));
    const Session bob = signIn(uniqueEmail("stays")), carol = signIn(uniqueEmail("stays"));
    const QString bobHandle = randomHandle("bob"), carolHandle = randomHandle("carol");
    makeProfile(bob, bobHandle);
    makeProfile(carol, carolHandle);

    const TestHttpResponse asked =
        invoke("send-friend-request", {{"to_handle", bobHandle}}, alice.accessToken);
    ASSERT_EQ(asked.status, 200) << asked.body.constData();
    // Bob accepting makes them friends, while the request to carol stays pending, so alice appears
    // in both friendships and friend_requests.
    ASSERT_EQ(invoke("respond-friend-request",
                     {{"request_id", asked.json().object().value("id")}, {"action", "accept"}},
                     bob.accessToken)
                  .status,
              200);
    ASSERT_EQ(invoke("send-friend-request", {{"to_handle", carolHandle}}, alice.accessToken).status, 200);
    const QJsonObject settings{{"intensity", "medium"}, {"duration", "brief"}};
    // Plimzets go both ways, so alice's id is in both from_user and to_user.
    for (const auto &[from, to] : {std::pair{alice, bob}, std::pair{bob, alice}})
        ASSERT_EQ(invoke("send-plimzet", {{"to_user_id", to.userId}, {"emoji", "🎉"}, {"settings", settings}},
                         from.accessToken)
                      .status,
                  200);
    // Alice mutes bob and bob blocks alice, putting her id on both sides of these tables.
    ASSERT_EQ(rest("POST", "mutes", alice.accessToken, {{"muted_user", bob.userId}}).status, 201);
    ASSERT_EQ(rest("POST", "blocks", bob.accessToken, {{"blocked", alice.userId}}).status, 201);
    // This precondition makes the later absence checks meaningful: before deletion, bob does see
    // her.
    ASSERT_TRUE(whatTheySee(bob.accessToken).contains(alice.userId));

    // The topic and filter limit the subscription to inserts of plimzets addressed to alice.
    const QString topic = "realtime:plimzets:to:" + alice.userId;
    const QJsonArray inbox{QJsonObject{{"event", "INSERT"},
                                       {"schema", "public"},
                                       {"table", "plimzets"},
                                       {"filter", "to_user=eq." + alice.userId}}};
    TestSocket listening(QStringLiteral("1.0.0"), TestBackend::anonKey());
    ASSERT_EQ(listening.join(topic, inbox, alice.accessToken).payload.value("status"),
              QJsonValue(QStringLiteral("ok")));

    const TestHttpResponse deleted = invoke("delete-account", {}, alice.accessToken);
    ASSERT_EQ(deleted.status, 200) << deleted.body.constData();
    EXPECT_EQ(deleted.json().object().value("id").toString(), alice.userId);

    // The live channel is told and closed.
    const auto told = listening.next([&](const TestFrame &frame) {
        return frame.topic == topic && frame.event == QStringLiteral("system") &&
               frame.payload.value("extension") == QJsonValue(QStringLiteral("system"));
    });
    ASSERT_TRUE(told);
    EXPECT_EQ(told->payload.value("status"), QJsonValue(QStringLiteral("error")));
    EXPECT_TRUE(listening.nextOn(topic, QStringLiteral("phx_close")));

    // Compared with an empty list, so a failure prints the tables still holding her id.
    EXPECT_EQ(tablesMentioning(alice.userId), QStringList{});
    for (const Session &other : {bob, carol})
        EXPECT_FALSE(whatTheySee(other.accessToken).contains(alice.userId));

    // Both sessions are checked, including the second device's, which never called delete.
    for (const Session &session : {alice, aliceElsewhere}) {
        const TestHttpResponse read = rest("GET", "profiles?select=id", session.accessToken);
        EXPECT_EQ(read.status, 401) << read.body.constData();
        EXPECT_EQ(code(read), "PGRST303");
        const TestHttpResponse called =
            invoke("send-friend-request", {{"to_handle", bobHandle}}, session.accessToken);
        EXPECT_EQ(called.status, 401) << called.body.constData();
        EXPECT_EQ(code(called), "not_signed_in");
        EXPECT_EQ(invoke("delete-account", {}, session.accessToken).status, 401);
        // The auth endpoint answers 403 here, where REST and functions answer 401.
        EXPECT_EQ(testHttp("GET", "/auth/v1/user", jsonHeaders(session.accessToken)).status, 403);
        // This only requires the refresh to fail, whatever the status.
        EXPECT_NE(token("refresh_token", {{"refresh_token", session.refreshToken}}).status, 200);
        // A fresh socket is opened, so the refusal comes from the join and not from the closed
        // channel.
        TestSocket late(QStringLiteral("2.0.0"), TestBackend::anonKey());
        const TestFrame refused = late.join(topic, inbox, session.accessToken);
        EXPECT_EQ(refused.payload.value("status"), QJsonValue(QStringLiteral("error")))
            << refused.raw.toStdString();
        EXPECT_TRUE(refused.payload.value("response")
                        .toObject()
                        .value("reason")
                        .toString()
                        .startsWith("InvalidJWTToken: "))
            << refused.raw.toStdString();
    }
    // Bob still reads normally, so the 401s above come from alice's tokens and not from the
    // service being down.
    EXPECT_EQ(rest("GET", "profiles?select=id", bob.accessToken).status, 200);

    // The same person signing in again starts from nothing.
    const Session again = signIn(email);
    EXPECT_FALSE(again.userId.isEmpty());
    // A new id shows that the old account was removed and not restored.
    EXPECT_NE(again.userId, alice.userId);
    const TestHttpResponse profile =
        rest("GET", "profiles?select=id&id=eq." + again.userId.toUtf8(), again.accessToken);
    ASSERT_EQ(profile.status, 200) << profile.body.constData();
    // With no profile row, the app sends this account through onboarding again.
    EXPECT_EQ(profile.json().array().size(), 0) << "the new account needs onboarding";
    EXPECT_EQ(whatTheySee(again.accessToken).count(again.userId), 0);
}

// Only a signed-in user can delete themselves; API keys alone are refused before any SQL runs.
TEST(AccountDeletionTest, KeysWithoutAUserAreRefused) {
    const Session someone = signIn(uniqueEmail("keeps"));
    // The third case sends the service key as the bearer token too, and it must still count as no
    // signed-in user.
    const struct {
        const char *name;
        QByteArray token;
        QByteArray apiKey;
    } cases[] = {
        {"anon key", {}, TestBackend::anonKey()},
        {"service role key", {}, TestBackend::serviceKey()},
        {"service role as bearer", TestBackend::serviceKey(), TestBackend::serviceKey()},
    };
    for (const auto &c : cases) {
        const TestHttpResponse refused = invoke("delete-account", {}, c.token, c.apiKey);
        EXPECT_EQ(refused.status, 401) << c.name << ": " << refused.body.constData();
        EXPECT_EQ(code(refused), "not_signed_in") << c.name;
        EXPECT_EQ(refused.json().object().value("message").toString(), "Not signed in.") << c.name;
    }
    // The user signed in at the start still exists, so none of the refused calls deleted anyone.
    // The count comes back as text.
    EXPECT_EQ(TestDb().scalar("select count(*) from auth.users where id = $1", {someone.userId.toUtf8()}),
              "1");
}

} // namespace
