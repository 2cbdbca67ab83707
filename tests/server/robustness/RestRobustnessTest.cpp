/*
 * Sends hostile REST requests as signed-in users. Each one must be refused with a well-formed
 * error, or matched literally and find nothing, and no other user's rows may leak. SetUpTestSuite
 * creates Alice, Bob and Carol once for the suite and gives Bob a mute and a friend request naming
 * Carol, so Carol's id in any answer means a private row leaked. Most tests list Case values and
 * run each through check, which sends as Alice; others build requests directly. TestDb reads the
 * database around the API to confirm nothing changed.
 */
#include "Hostile.h"
#include "TestDb.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Hostile;

namespace {

// One request and the answer it must get. When code is set, it is compared with the "code" field
// of the JSON response.
struct Case {
    const char *what;
    QByteArray method;
    QByteArray path; // after /rest/v1/, already encoded as it travels
    QByteArray body;
    int status;
    const char *code; // nullptr: any code
};

class RestRobustness : public testing::Test {
protected:
    // Runs once before the suite's first test. The people are heap-allocated into static pointers,
    // so one set is shared by every test. Later counts of Bob's rows rely on no test removing the
    // rows made here.
    static void SetUpTestSuite() {
        alice = new Person(person("rra"));
        bob = new Person(person("rrb"));
        carol = new Person(person("rrc"));
        // Bob's private rows: nobody else may see them, whatever the query.
        TestDb().query("insert into public.mutes (user_id, muted_user) values ($1, $2)",
                       {bob->user.id.toUtf8(), carol->user.id.toUtf8()});
        TestDb().query("insert into public.friend_requests (from_user, to_user) values ($1, $2)",
                       {bob->user.id.toUtf8(), carol->user.id.toUtf8()});
    }
    static void TearDownTestSuite() {
        delete alice;
        delete bob;
        delete carol;
    }

    // Every Case goes out this way as Alice. return=representation asks for the written rows back,
    // so a write that wrongly succeeded would also show its rows in the body.
    static TestHttpResponse send(const Case &c) {
        TestHeaders headers = jsonHeaders(alice->user.accessToken);
        headers.append({QByteArray("Prefer"), QByteArray("return=representation")});
        return testHttp(c.method, "/rest/v1/" + c.path, headers, c.body);
    }

    // A case passes only with the right status and a body in the REST error shape. When code is
    // set, the code must match too; a nullptr case checks only the status and the shape.
    static void check(const Case &c) {
        const TestHttpResponse response = send(c);
        EXPECT_EQ(response.status, c.status) << c.what << ": " << response.body.left(300).constData();
        EXPECT_TRUE(isRestError(response)) << c.what;
        if (c.code) {
            EXPECT_EQ(response.json()["code"].toString(), QString::fromLatin1(c.code)) << c.what;
        }
    }

    // Stay null until SetUpTestSuite runs, so every test in this suite depends on it having run.
    static inline Person *alice = nullptr, *bob = nullptr, *carol = nullptr;
};

TEST_F(RestRobustness, UnknownTablesColumnsAndRelationships) {
    // Covers names that do not resolve: tables outside the exposed schema, catalog tables, columns
    // in select, filter and order, embeds and their hints, and write payload keys. The last case
    // is a PUT, which answers 405 on this table endpoint.
    for (const Case &c : {
             Case{"unknown table", "GET", "no_such_table", {}, 404, "PGRST205"},
             Case{"another schema's table", "GET", "auth.users", {}, 404, "PGRST205"},
             Case{"a catalog table", "GET", "pg_authid", {}, 404, "PGRST205"},
             Case{"a path below a table", "GET", "profiles/1", {}, 404, nullptr},
             Case{"unknown column in select", "GET", "profiles?select=nope", {}, 400, "42703"},
             Case{"unknown column in a filter", "GET", "profiles?nope=eq.1", {}, 400, "42703"},
             Case{"unknown column in order", "GET", "profiles?order=nope.desc", {}, 400, "42703"},
             Case{"unknown relationship", "GET", "profiles?select=id,nope(id)", {}, 400, "PGRST200"},
             Case{"unknown foreign key hint",
                  "GET",
                  "friendships?select=a:profiles!nope(id)",
                  {},
                  400,
                  "PGRST200"},
             Case{"options for a resource not embedded", "GET", "profiles?nope.limit=1", {}, 400, "PGRST108"},
             Case{"unknown column written", "POST", "mutes", R"({"nope":1})", 400, "PGRST204"},
             Case{"unknown column in columns=", "POST", "mutes?columns=nope", R"([{"nope":1}])", 400,
                  "PGRST204"},
             Case{"another schema through Accept-Profile is refused below", "PUT", "profiles", "{}", 405,
                  "PGRST117"},
         })
        check(c);
    // Asking through Accept-Profile for the auth schema answers 406 instead of serving auth.users
    // at /rest/v1/users.
    TestHeaders headers = apiHeaders(alice->user.accessToken);
    headers.append({QByteArray("Accept-Profile"), QByteArray("auth")});
    const TestHttpResponse profile = testHttp("GET", "/rest/v1/users", headers);
    EXPECT_EQ(profile.status, 406);
    EXPECT_TRUE(isRestError(profile));
    EXPECT_TRUE(serverAnswers());
}

TEST_F(RestRobustness, QueryStringsThatDoNotParse) {
    // Forty and( levels inside or=( close with 41 parentheses, 40 for the ands and one for the or.
    // The string is therefore balanced and can only be refused for its depth.
    const QByteArray deepOr =
        "profiles?or=(" + QByteArray("and(").repeated(40) + "id.eq.1" + QByteArray(")").repeated(41);
    // Forty nested embeds closed by 40 parentheses: well-formed, but deeper than the bound.
    const QByteArray deepSelect =
        "profiles?select=" + QByteArray("a(").repeated(40) + "id" + QByteArray(")").repeated(40);
    // Every syntax error here must answer 400, and all but two expect PGRST100. The cast to an
    // unknown type and the NUL in a filter's column only need the status and the error shape.
    for (const Case &c : {
             Case{"or= with an unclosed parenthesis",
                  "GET",
                  "profiles?or=(handle.eq.a,handle.eq.b",
                  {},
                  400,
                  "PGRST100"},
             Case{"or= without parentheses", "GET", "profiles?or=handle.eq.a", {}, 400, "PGRST100"},
             Case{"or= with a stray closing parenthesis",
                  "GET",
                  "profiles?or=(handle.eq.a))",
                  {},
                  400,
                  "PGRST100"},
             Case{"or= with an empty element", "GET", "profiles?or=(,)", {}, 400, "PGRST100"},
             Case{"and= nested without a column", "GET", "profiles?and=(or(.eq.1))", {}, 400, "PGRST100"},
             Case{"not. on a leaf inside or=", "GET", "profiles?or=(not.handle.eq.a)", {}, 400, "PGRST100"},
             Case{"nesting beyond the bound", "GET", deepOr, {}, 400, "PGRST100"},
             Case{"embedding beyond the bound", "GET", deepSelect, {}, 400, "PGRST100"},
             Case{"unknown operator", "GET", "profiles?handle=foo.bar", {}, 400, "PGRST100"},
             Case{"operator without a value separator", "GET", "profiles?handle=eq", {}, 400, "PGRST100"},
             Case{"not. without an operator", "GET", "profiles?handle=not.", {}, 400, "PGRST100"},
             Case{"is. with another word", "GET", "profiles?handle=is.maybe", {}, 400, "PGRST100"},
             Case{"in. without parentheses", "GET", "profiles?handle=in.a,b", {}, 400, "PGRST100"},
             Case{"in. with an unclosed quote", "GET", "profiles?handle=in.(%22a)", {}, 400, "PGRST100"},
             Case{"empty column name", "GET", "profiles?=eq.1", {}, 400, "PGRST100"},
             Case{"empty select", "GET", "profiles?select=", {}, 400, "PGRST100"},
             Case{"unclosed quote in select", "GET", "profiles?select=%22id", {}, 400, "PGRST100"},
             Case{"unclosed embed", "GET", "profiles?select=id,friend_requests(id", {}, 400, "PGRST100"},
             Case{"hint without an embed", "GET", "profiles?select=id!inner", {}, 400, "PGRST100"},
             Case{"cast that is not a type name",
                  "GET",
                  "profiles?select=id::text%3Bselect",
                  {},
                  400,
                  "PGRST100"},
             Case{"cast to an unknown type", "GET", "profiles?select=id::no_such_type", {}, 400, nullptr},
             Case{"order in an unknown direction",
                  "GET",
                  "profiles?order=handle.sideways",
                  {},
                  400,
                  "PGRST100"},
             Case{"empty order", "GET", "profiles?order=", {}, 400, "PGRST100"},
             Case{"order with a trailing comma", "GET", "profiles?order=handle,", {}, 400, "PGRST100"},
             Case{"limit beyond 64 bits",
                  "GET",
                  "profiles?limit=99999999999999999999999",
                  {},
                  400,
                  "PGRST100"},
             Case{"negative limit", "GET", "profiles?limit=-1", {}, 400, "PGRST100"},
             Case{"negative offset", "GET", "profiles?offset=-5", {}, 400, "PGRST100"},
             Case{"limit in words", "GET", "profiles?limit=ten", {}, 400, "PGRST100"},
             Case{"NUL in a column name", "GET", "profiles?select=id%00x", {}, 400, "PGRST100"},
             Case{"NUL in a filter's column", "GET", "profiles?han%00dle=eq.a", {}, 400, nullptr},
         })
        check(c);
    EXPECT_TRUE(serverAnswers());
}

TEST_F(RestRobustness, ValuesOfTheWrongType) {
    // Filters on Alice's own row, so the PATCH cases target a row she may write and can fail only
    // because of their values.
    const QByteArray own = "profiles?id=eq." + alice->user.id.toUtf8();
    for (const Case &c : {
             Case{"invalid UUID in eq", "GET", "profiles?id=eq.not-a-uuid", {}, 400, "22P02"},
             Case{"invalid UUID in in.", "GET", "profiles?id=in.(x,y)", {}, 400, "22P02"},
             Case{"invalid UUID inside or=", "GET", "profiles?or=(id.eq.zz,handle.eq.a)", {}, 400, "22P02"},
             Case{"invalid UUID in gt", "GET", "mutes?user_id=gt.%27", {}, 400, "22P02"},
             Case{"a date that is not one", "GET", "profiles?created_at=gt.yesterday-ish", {}, 400, nullptr},
             Case{"a date out of range",
                  "GET",
                  "profiles?created_at=gt.99999999999999999999",
                  {},
                  400,
                  nullptr},
             Case{"malformed JSON", "POST", "mutes", R"({"user_id":)", 400, "PGRST102"},
             Case{"trailing garbage after JSON", "POST", "mutes", R"({} x)", 400, "PGRST102"},
             Case{"empty body", "POST", "mutes", {}, 400, "PGRST102"},
             Case{"a number for a body", "POST", "mutes", "42", 400, "PGRST102"},
             Case{"a string for a body", "POST", "mutes", R"("x")", 400, "PGRST102"},
             Case{"an array of numbers", "POST", "mutes", "[1,2]", 400, "PGRST102"},
             Case{"nested arrays", "POST", "mutes", "[[{}]]", 400, "PGRST102"},
             Case{"JSON nested too deep", "POST", "mutes", QByteArray("[").repeated(5000), 400, "PGRST102"},
             Case{"an array for an update", "PATCH", own, R"([{"display_name":"x"}])", 400, "PGRST102"},
             Case{"a number where a UUID goes", "POST", "mutes", R"({"user_id":5,"muted_user":6})", 400,
                  "22P02"},
             Case{"an object where a UUID goes", "POST", "mutes", R"({"user_id":{"a":1}})", 400, "22P02"},
             Case{"an escaped NUL in a string", "PATCH", own, R"({"display_name":"a\u0000b"})", 400, "22P05"},
             Case{"a number where text goes breaks a check", "PATCH", own, R"({"handle":7})", 400, "23514"},
         })
        check(c);
    // Still Robust after the loop, so none of the refused PATCHes of Alice's row wrote any part of
    // its change.
    EXPECT_EQ(
        TestDb().scalar("select display_name from public.profiles where id = $1", {alice->user.id.toUtf8()}),
        "Robust");
    EXPECT_TRUE(serverAnswers());
}

// Values that are odd but well-formed are matched as the text they are and find nothing.
TEST_F(RestRobustness, StrangeValuesAreMatchedLiterally) {
    // At 50000 bytes this value is still matched as a literal. OversizedRequestsAreRefused shows a
    // 100000-byte query string answers 431.
    const QByteArray longValue = QByteArray("a").repeated(50000);
    // Covers percent escapes that decode to odd or invalid bytes, a like pattern of quotes and
    // backslashes, and an in-list of 5001 values. It also sends limit and offset at
    // 9223372036854775807, the largest signed 64-bit value. Each must answer 200 with an empty
    // array.
    for (const QByteArray &query : {
             QByteArray("profiles?handle=eq.%25ZZ%25"),
             QByteArray("profiles?handle=eq.%ZZ"),
             QByteArray("profiles?handle=eq.%ff%fe%80"),
             QByteArray("profiles?handle=ilike.*%27%22%3B%5C%5C*"),
             QByteArray("profiles?handle=eq.") + longValue,
             QByteArray("profiles?handle=in.(") + QByteArray("x,").repeated(5000) + "y)",
             QByteArray("profiles?limit=9223372036854775807&offset=9223372036854775807"),
         }) {
        const TestHttpResponse response =
            testHttp("GET", "/rest/v1/" + query, apiHeaders(alice->user.accessToken));
        EXPECT_EQ(response.status, 200)
            << query.left(80).constData() << ' ' << response.body.left(200).constData();
        EXPECT_EQ(response.json().array(), QJsonArray()) << query.left(80).constData();
    }
    TestHeaders counted = apiHeaders(alice->user.accessToken);
    counted.append({QByteArray("Prefer"), QByteArray("count=exact")});
    // With count=exact the same offset lies past the counted rows, which answers 416 with a REST
    // error.
    const TestHttpResponse beyond = testHttp("GET", "/rest/v1/profiles?offset=9223372036854775807", counted);
    EXPECT_EQ(beyond.status, 416);
    EXPECT_TRUE(isRestError(beyond));
    EXPECT_TRUE(serverAnswers());
}

// PostgreSQL text cannot hold a NUL: a filter value with one is refused rather than cut short
// into a different filter that matches (and updates) another row.
TEST_F(RestRobustness, NulInAFilterValueIsRefused) {
    // Each query puts Alice's own handle before an encoded NUL. Compared only up to the NUL, it
    // would match her row, so the whole value must be refused with 400.
    const QByteArray handle = alice->handle.toUtf8();
    for (const QByteArray &query : {
             "profiles?handle=eq." + handle + "%00x",
             "profiles?handle=like." + handle + "%00*",
             "profiles?or=(handle.eq." + handle + "%00x,handle.eq.nobody)",
             "profiles?handle=in.(" + handle + "%00x)",
         }) {
        const TestHttpResponse response =
            testHttp("GET", "/rest/v1/" + query, apiHeaders(alice->user.accessToken));
        EXPECT_EQ(response.status, 400) << query.constData() << ' ' << response.body.constData();
        EXPECT_TRUE(isRestError(response)) << query.constData();
    }
    // The same value as a PATCH filter must answer 400. The display_name check after shows Alice's
    // row was not set to Cut.
    const TestHttpResponse update =
        testHttp("PATCH", "/rest/v1/profiles?handle=eq." + handle + "%00x",
                 jsonHeaders(alice->user.accessToken), R"({"display_name":"Cut"})");
    EXPECT_EQ(update.status, 400) << update.body.constData();
    EXPECT_EQ(
        TestDb().scalar("select display_name from public.profiles where id = $1", {alice->user.id.toUtf8()}),
        "Robust");
}

// A write asked to answer a single object fails when it touches any other number of rows, and
// then changes nothing.
TEST_F(RestRobustness, SingleObjectWritesOfOtherThanOneRowChangeNothing) {
    // Dave exists for this test alone and mutes Bob and Carol. That gives exactly two rows for the
    // first DELETE to match.
    const Person dave = person("rrd");
    const QByteArray daveId = dave.user.id.toUtf8();
    for (const Person *muted : {bob, carol})
        TestDb().query("insert into public.mutes (user_id, muted_user) values ($1, $2)",
                       {daveId, muted->user.id.toUtf8()});
    TestHeaders headers = jsonHeaders(dave.user.accessToken);
    // The vnd.pgrst.object+json Accept asks for a single object, so any write touching zero or
    // several rows must fail.
    headers.append({QByteArray("Accept"), QByteArray("application/vnd.pgrst.object+json")});
    headers.append({QByteArray("Prefer"), QByteArray("return=representation")});

    const TestHttpResponse removed = testHttp("DELETE", "/rest/v1/mutes?user_id=eq." + daveId, headers);
    EXPECT_EQ(removed.status, 406) << removed.body.constData();
    EXPECT_EQ(removed.json()["code"].toString(), "PGRST116");
    // scalar returns the count as text, so both mutes still present reads "2".
    EXPECT_EQ(TestDb().scalar("select count(*) from public.mutes where user_id = $1", {daveId}), "2");

    // Inserts two rows at once under the single-object Accept. It must answer 406, and the count
    // after shows that neither row was kept.
    const TestHttpResponse inserted =
        testHttp("POST", "/rest/v1/blocks", headers,
                 R"([{"user_id":")" + daveId + R"(","blocked":")" + bob->user.id.toUtf8() +
                     R"("},{"user_id":")" + daveId + R"(","blocked":")" + carol->user.id.toUtf8() + R"("}])");
    EXPECT_EQ(inserted.status, 406) << inserted.body.constData();
    EXPECT_EQ(TestDb().scalar("select count(*) from public.blocks where user_id = $1", {daveId}), "0");

    // Filtering on both columns narrows the DELETE to exactly one row, which succeeds and comes
    // back as a bare object.
    const TestHttpResponse one = testHttp(
        "DELETE", "/rest/v1/mutes?user_id=eq." + daveId + "&muted_user=eq." + bob->user.id.toUtf8(), headers);
    EXPECT_EQ(one.status, 200) << one.body.constData();
    EXPECT_EQ(one.json()["muted_user"].toString(), bob->user.id);
}

// A query string is limited in size; beyond it the request is refused before anything runs.
TEST_F(RestRobustness, OversizedRequestsAreRefused) {
    // A 100000-character query string answers 431. The body is 70000 copies of a 17-byte object,
    // about 1.19 MB, and answers 413 with a message.
    const TestHttpResponse longQuery =
        testHttp("GET", "/rest/v1/profiles?handle=eq." + QByteArray("a").repeated(100000),
                 apiHeaders(alice->user.accessToken));
    EXPECT_EQ(longQuery.status, 431);
    const TestHttpResponse bigBody =
        testHttp("POST", "/rest/v1/mutes", jsonHeaders(alice->user.accessToken),
                 "[" + QByteArray(R"({"user_id":null},)").repeated(70000) + "{}]");
    EXPECT_EQ(bigBody.status, 413);
    EXPECT_FALSE(bigBody.json()["message"].toString().isEmpty());
    EXPECT_TRUE(serverAnswers());
}

// Limits of the database that a query runs into are the query's fault: they answer 400 with the
// database's reason, never a server error.
TEST_F(RestRobustness, QueriesBeyondTheDatabaseLimitsAnswer400) {
    // 1700 copies of "id," plus a last id select 1701 columns, more than the database allows in
    // one result. It must come back as 400 with the database's code, not as a server error.
    const QByteArray columns = QByteArray("id,").repeated(1700) + "id";
    const TestHttpResponse wide =
        testHttp("GET", "/rest/v1/profiles?select=" + columns, apiHeaders(alice->user.accessToken));
    EXPECT_EQ(wide.status, 400) << wide.body.left(300).constData();
    EXPECT_EQ(wide.json()["code"].toString(), u"54011");
    EXPECT_TRUE(serverAnswers());
}

// Only a token this server signed, unexpired and naming an API role, reads as anyone but anon;
// anon may not read mutes at all.
TEST_F(RestRobustness, TokensThatAreNotHonoured) {
    const QByteArray carolId = carol->user.id.toUtf8();
    // Each token is tried twice: once as the bearer beside the anon key, once as the apikey query
    // parameter with no headers. The empty token from badTokens sends no bearer and reads as anon,
    // which may not read mutes, so it too must answer 401.
    QList<BadToken> tokens = badTokens(alice->user);
    tokens.append({"a new-format key as bearer", "sb_secret_N7UND0UgjKTVK-Uodkm0Hg_xSvEMPvz", false});
    for (const BadToken &bad : tokens) {
        const TestHttpResponse response = testHttp("GET", "/rest/v1/mutes?select=*", keyHeaders(bad.token));
        EXPECT_EQ(response.status, 401) << bad.what << ": " << response.body.constData();
        EXPECT_TRUE(isRestError(response)) << bad.what;
        EXPECT_FALSE(response.body.contains(carolId)) << bad.what;
        // The same token as the API key, with no bearer at all.
        const TestHttpResponse asKey =
            testHttp("GET", "/rest/v1/mutes?select=*&apikey=" + bad.token.toPercentEncoding());
        EXPECT_EQ(asKey.status, 401) << bad.what << ": " << asKey.body.constData();
        EXPECT_FALSE(asKey.body.contains(carolId)) << bad.what;
    }
    const TestHttpResponse keyless = testHttp("GET", "/rest/v1/mutes");
    EXPECT_EQ(keyless.status, 401);
    EXPECT_FALSE(keyless.json()["message"].toString().isEmpty());
    EXPECT_TRUE(serverAnswers());
}

// A token that expires in the far future is valid, however large its exp.
TEST_F(RestRobustness, FarFutureExpiryIsNotReadAsExpired) {
    // 1e12 and 1e17 fit in a signed 64-bit integer and 1e300 does not. Each must still read as a
    // future time, and service_role must be able to read profiles.
    for (const double exp : {1e12, 1e17, 1e300}) {
        const QByteArray token = signTestToken(QJsonObject{{"role", "service_role"}, {"exp", exp}});
        const TestHttpResponse response =
            testHttp("GET", "/rest/v1/profiles?select=id&limit=1", keyHeaders(token));
        EXPECT_EQ(response.status, 200) << exp << ' ' << response.body.constData();
    }
}

// Every value position is sent as a parameter or a quoted identifier: injected SQL is a value
// like any other, no table disappears, and no one else's rows appear.
TEST_F(RestRobustness, InjectedSqlStaysAValue) {
    const QByteArray bobId = bob->user.id.toUtf8();
    const QByteArray carolId = carol->user.id.toUtf8(); // in each of Bob's private rows
    // drop decodes to a quote, a semicolon, a drop of public.mutes and a comment; orTrue decodes
    // to x' or '1'='1. Cases expecting 200 must return an empty array and those expecting 400 a
    // REST error. None may contain Carol's id.
    const QByteArray drop = "%27%3Bdrop%20table%20public.mutes%3B--";
    const QByteArray orTrue = "x%27%20or%20%271%27%3D%271";
    const struct {
        QByteArray path;
        int status;
    } cases[] = {
        {"friend_requests?status=eq." + orTrue, 200},
        {"friend_requests?status=like.*" + orTrue, 200},
        {"friend_requests?status=in.(" + orTrue + ",%22" + drop + "%22)", 200},
        {"friend_requests?or=(status.eq." + orTrue + ",status.eq.x)%20or%20true--)", 400},
        {"friend_requests?or=(status.eq.%22x%27)%20or%20(true%22,status.eq.y)", 200},
        {"friend_requests?status=not.eq." + drop, 200},
        {"mutes?select=user_id::text%20from%20public.mutes--", 400},
        {"friend_requests?order=status%3Bdrop%20table%20public.mutes", 400},
        {"friend_requests?order=%22status%5C%22%3Bdrop%20table%20public.mutes--%22", 400},
        {"friend_requests?limit=1%3Bdrop%20table%20public.mutes", 400},
        {"friend_requests?select=id,to_user&from_user=eq." + bobId + "%27%20or%20true--", 400},
    };
    // A 200 with an empty array means the injected text was compared as a plain value. A 400 means
    // parsing refused it: text after the or= parenthesis, a cast with trailing SQL, or a semicolon
    // in order, limit or a UUID filter.
    for (const auto &c : cases) {
        const TestHttpResponse response =
            testHttp("GET", "/rest/v1/" + c.path, apiHeaders(alice->user.accessToken));
        EXPECT_EQ(response.status, c.status)
            << c.path.constData() << ' ' << response.body.left(300).constData();
        if (c.status == 200) {
            EXPECT_EQ(response.json().array(), QJsonArray()) << c.path.constData();
        } else {
            EXPECT_TRUE(isRestError(response)) << c.path.constData();
        }
        EXPECT_FALSE(response.body.contains(carolId)) << c.path.constData();
    }

    // An alias is an identifier: quotes in it are doubled, and it comes back as the key it was.
    const QString alias = QStringLiteral("x\"; drop table public.mutes; --");
    // The select alias is a quoted identifier with a backslash-escaped quote inside. It must come
    // back as the exact key in alias, holding Alice's handle.
    const TestHttpResponse aliased = testHttp(
        "GET",
        "/rest/v1/profiles?select=%22x%5C%22%3B%20drop%20table%20public.mutes%3B%20--%22:handle&id=eq." +
            alice->user.id.toUtf8(),
        apiHeaders(alice->user.accessToken));
    ASSERT_EQ(aliased.status, 200) << aliased.body.constData();
    EXPECT_EQ(aliased.json()[0][alias].toString(), alice->handle);

    // Keys of an inserted object are checked against the table's columns before anything runs.
    const TestHttpResponse key =
        testHttp("POST", "/rest/v1/mutes", jsonHeaders(alice->user.accessToken),
                 R"({"user_id\") select null, null; drop table public.mutes; --":1})");
    EXPECT_EQ(key.status, 400);
    EXPECT_TRUE(isRestError(key));

    // All six tables still exist, and Bob still has exactly the one mute made in SetUpTestSuite,
    // so no injected statement dropped a table or changed his rows.
    for (const char *table : {"mutes", "friend_requests", "profiles", "blocks", "plimzets", "friendships"})
        EXPECT_TRUE(tableExists(QString::fromLatin1(table))) << table;
    EXPECT_EQ(TestDb().scalar("select count(*) from public.mutes where user_id = $1", {bobId}), "1");
    EXPECT_TRUE(serverAnswers());
}

} // namespace
