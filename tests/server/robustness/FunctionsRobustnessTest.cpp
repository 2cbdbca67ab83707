/*
 * Sends the edge-function endpoints bodies, paths, methods and tokens they cannot use, and checks
 * each refusal's status and two-field error shape. The database is then queried to confirm that
 * nothing was written and no table was dropped. Each test creates its own users with person, so
 * handles and ids differ between tests and between runs.
 */
#include "Hostile.h"
#include "TestBackend.h"
#include "TestDb.h"

#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Hostile;

namespace {

// Posts as the given user with a JSON content type, for the tests where only the function and the
// body vary.
TestHttpResponse invoke(const QByteArray &name, const QByteArray &body, const QByteArray &token) {
    return testHttp("POST", "/functions/v1/" + name, jsonHeaders(token), body);
}

TEST(FunctionsRobustness, BodiesTheFunctionsCannotUse) {
    const Person alice = person("fra");
    // 2 × 1024 × 1024 = 2,097,152 characters plus the JSON wrapper. The row expects 413, so the
    // server's body limit must stay below this size.
    const QByteArray huge = R"({"emoji":")" + QByteArray("x").repeated(2 * 1024 * 1024) + R"("})";
    const struct {
        const char *what;
        QByteArray name;
        QByteArray body;
        int status;
    } cases[] = {
        {"malformed JSON", "send-plimzet", "{", 400},
        {"an array", "send-plimzet", "[]", 400},
        {"a number", "send-friend-request", "7", 400},
        {"empty", "respond-friend-request", "", 400},
        {"numbers for strings", "send-plimzet", R"({"to_user_id":5,"emoji":7,"settings":"x"})", 400},
        {"an invalid UUID", "send-plimzet", R"({"to_user_id":"not-a-uuid","emoji":"x","settings":{}})", 400},
        {"objects for strings", "respond-friend-request", R"({"request_id":{"a":1},"action":["accept"]})",
         400},
        {"an unknown request", "respond-friend-request", R"({"request_id":"zzz","action":"accept"})", 404},
        {"a number for an address", "send-friend-request", R"({"to_email":5})", 400},
        {"an escaped NUL", "send-friend-request", R"({"to_handle":"a\u0000b"})", 400},
        {"a body over the limit", "send-plimzet", huge, 413},
    };
    // Only the first 300 bytes of an answer go into a failure message, which keeps the output
    // short if a large body comes back.
    for (const auto &c : cases) {
        const TestHttpResponse response = invoke(c.name, c.body, alice.user.accessToken);
        EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body.left(300).constData();
        EXPECT_TRUE(isFunctionError(response)) << c.what;
    }
    // A value only the database refuses still gets a sentence, never the database's own text.
    const TestHttpResponse nul =
        invoke("send-friend-request", R"({"to_handle":"a\u0000b"})", alice.user.accessToken);
    // Compared word for word, typographic apostrophe included, so any change to the message text
    // must change this test too.
    EXPECT_EQ(nul.json().object().value("message").toString(),
              "The request holds a value that can’t be used.")
        << nul.body.constData();
    EXPECT_TRUE(serverAnswers());
}

TEST(FunctionsRobustness, NamesAndMethodsThatDoNotExist) {
    const Person alice = person("frn");
    // The paths are no name, an unknown name, a dot-dot segment leading back to a real function,
    // an encoded hyphen with an encoded NUL, and a dotted name. Each must be 404 rather than reach
    // send-plimzet.
    for (const QByteArray &path :
         {QByteArray("/functions/v1/"), QByteArray("/functions/v1/nope"),
          QByteArray("/functions/v1/send-plimzet/../send-plimzet"),
          QByteArray("/functions/v1/send%2Dplimzet%00"), QByteArray("/functions/v1/edge.send_plimzet")}) {
        const TestHttpResponse response = testHttp("POST", path, jsonHeaders(alice.user.accessToken), "{}");
        EXPECT_EQ(response.status, 404) << path.constData();
        EXPECT_TRUE(isFunctionError(response)) << path.constData();
    }
    // A real function name called with GET must get 405, which keeps a wrong method apart from an
    // unknown name.
    const TestHttpResponse get =
        testHttp("GET", "/functions/v1/send-plimzet", jsonHeaders(alice.user.accessToken));
    EXPECT_EQ(get.status, 405);
    EXPECT_TRUE(isFunctionError(get));
}

// A function acts for a signed-in user only: no other token gets past the door.
TEST(FunctionsRobustness, TokensThatAreNotASignedInUser) {
    const Person alice = person("frt"), bob = person("fru");
    // Adds the service key and a new-format secret key to badTokens. The tokens marked verifiable
    // and the service key are all still expected to get 401 here, even though /user accepts the
    // verifiable ones.
    QList<BadToken> tokens = badTokens(alice.user);
    tokens.append({"the service key", TestBackend::serviceKey(), true});
    tokens.append({"a new-format key", "sb_secret_N7UND0UgjKTVK-Uodkm0Hg_xSvEMPvz", false});
    for (const BadToken &bad : tokens) {
        // keyHeaders sends the anon key as apikey and the token only as a bearer, so the bearer
        // alone decides who the caller is.
        const TestHttpResponse response =
            testHttp("POST", "/functions/v1/send-friend-request", keyHeaders(bad.token),
                     R"({"to_handle":")" + bob.handle.toUtf8() + R"("})");
        EXPECT_EQ(response.status, 401) << bad.what << ": " << response.body.constData();
        EXPECT_TRUE(isFunctionError(response)) << bad.what;
    }
    // Zero requests addressed to bob shows that no token got far enough to write a row.
    EXPECT_EQ(TestDb().scalar("select count(*) from public.friend_requests where to_user = $1",
                              {bob.user.id.toUtf8()}),
              "0");
}

// Values in a function's body are data: quotes and SQL in them find nobody and break nothing.
TEST(FunctionsRobustness, InjectedSqlInBodiesStaysAValue) {
    const Person alice = person("fri"), bob = person("frj");
    // The handles and addresses carry quote-breaking SQL and LIKE wildcards. Each must be looked
    // up as literal text, match nobody and give 404.
    for (const QByteArray &body : {
             QByteArray(R"({"to_handle":"x'); drop table public.mutes; --"})"),
             QByteArray(R"({"to_handle":"' or '1'='1"})"),
             QByteArray(R"({"to_email":"' or 1=1 --"})"),
             QByteArray(R"({"to_email":"%"})"),
             QByteArray(R"({"to_handle":"_%"})"),
         }) {
        const TestHttpResponse response = invoke("send-friend-request", body, alice.user.accessToken);
        EXPECT_EQ(response.status, 404) << body.constData() << ' ' << response.body.constData();
        EXPECT_TRUE(isFunctionError(response)) << body.constData();
    }
    // The id has a cast and a comment appended after bob's real id, and the emoji carries a delete
    // statement. The body must fail as an invalid id with 400 rather than have either part spliced
    // into SQL.
    const TestHttpResponse plimzet = invoke(
        "send-plimzet",
        R"({"to_user_id":")" + bob.user.id.toUtf8() +
            R"('::uuid or true --","emoji":"x'); delete from public.plimzets; --","settings":{"intensity":"tiny"}})",
        alice.user.accessToken);
    EXPECT_EQ(plimzet.status, 400) << plimzet.body.constData();
    EXPECT_TRUE(isFunctionError(plimzet));
    // No friend request from alice shows that none of the lookups above matched a user by a
    // wildcard or an injected condition.
    EXPECT_EQ(TestDb().scalar("select count(*) from public.friend_requests where from_user = $1",
                              {alice.user.id.toUtf8()}),
              "0");
    // The tables named in the injected statements, plus profiles, must all still exist.
    for (const char *table : {"mutes", "friend_requests", "plimzets", "profiles"})
        EXPECT_TRUE(tableExists(QString::fromLatin1(table))) << table;
    EXPECT_TRUE(serverAnswers());
}

} // namespace
