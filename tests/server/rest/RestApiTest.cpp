/*
 * Sends requests to the test backend's REST endpoint and checks rows, statuses, Content-Range
 * headers and error bodies. A suite-wide setup writes three users with profiles, two friendships,
 * one pending request and three plimzets straight into the database. Each test then reads that
 * data as one of the users through testHttp and apiHeaders. Tests that change data create their
 * own users or tables, so the shared rows keep the counts other tests expect. Query strings are
 * built by path(), which encodes keys and values in one of two client styles.
 */
#include "TestDb.h"
#include "TestHttp.h"
#include "TestUsers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {

// Percent-encodes a query value the way supabase-js does (URLSearchParams: space as '+', every
// byte but A-Z a-z 0-9 * - . _ encoded) or the way supabase-swift does (RFC 3986: space as %20,
// '*' and the other sub-delimiters encoded).
QByteArray jsEncode(const QString &value) {
    // Space is in the exclude list, so it stays literal and is then turned into '+'; '*', '-', '.'
    // and '_' also stay raw, so "a b*" becomes a+b*.
    return value.toUtf8().toPercentEncoding(" *-._").replace(' ', '+').replace("%20", "+");
}
QByteArray swiftEncode(const QString &value) {
    // Leaves '/' and '?' raw but encodes '*', ',' and parentheses, so in.(a,b) arrives as
    // in.%28a%2Cb%29 and the server has to decode it.
    return value.toUtf8().toPercentEncoding("-._~/?");
}

std::pair<QByteArray, QByteArray> header(const char *name, const QByteArray &value) {
    return {name, value};
}

using Query = QList<std::pair<QString, QString>>;

// Appends the first pair after '?' and the rest after '&', encoding key and value with the chosen
// encoder; the table name goes in as UTF-8 without encoding.
QByteArray path(const QString &table, const Query &query, QByteArray (*encode)(const QString &) = jsEncode) {
    QByteArray out = "/rest/v1/" + table.toUtf8();
    for (qsizetype i = 0; i < query.size(); ++i)
        out += (i ? '&' : '?') + encode(query[i].first) + '=' + encode(query[i].second);
    return out;
}

QString randomHandle(const char *prefix) {
    // A random number below 10^11 after the prefix keeps handles distinct between runs against the
    // same database.
    return QString::fromLatin1(prefix) +
           QString::number(QRandomGenerator::system()->generate64() % 100000000000ULL);
}

// A body that is not a JSON array yields an empty array, so row counts simply come out as zero.
QJsonArray array(const TestHttpResponse &response) {
    return response.json().array();
}

// Three users with profiles: me, my friend, and a stranger; a pending request from the stranger
// to me, one from me to... nobody else; two plimzets between me and my friend and one between
// my friend and the stranger.
class RestApiTest : public testing::Test {
protected:
    // Runs once for the whole suite, so every test sees the same three users and rows.
    static void SetUpTestSuite() {
        for (TestUser *user : {&me, &friend_, &stranger}) {
            *user = createTestUser(uniqueEmail(QStringLiteral("rest")));
        }
        handles = {randomHandle("me"), randomHandle("fr"), randomHandle("st")};
        TestDb db;
        const TestUser *users[] = {&me, &friend_, &stranger};
        // users[i] gets handles[i]: index 0 is me, 1 the friend and 2 the stranger, the indices
        // the tests read back.
        for (int i = 0; i < 3; ++i)
            db.query("insert into public.profiles (id, email, handle, display_name) values ($1, $2, $3, $4)",
                     {users[i]->id.toUtf8(), users[i]->email.toUtf8(), handles[i].toUtf8(),
                      "Name " + handles[i].toUtf8()});
        // Puts the lesser id into user_id_a, the same order the removal test uses when it builds
        // its own pair.
        const auto pair = [](const QString &x, const QString &y) {
            return QList<std::optional<QByteArray>>{std::min(x, y).toUtf8(), std::max(x, y).toUtf8()};
        };
        db.query("insert into public.friendships (user_id_a, user_id_b) values ($1, $2)",
                 pair(me.id, friend_.id));
        db.query("insert into public.friendships (user_id_a, user_id_b) values ($1, $2)",
                 pair(friend_.id, stranger.id));
        // Keeps the request's id so a test can recognise exactly this row.
        requestId = QString::fromUtf8(db.scalar("insert into public.friend_requests (from_user, to_user) "
                                                "values ($1, $2) returning id",
                                                {stranger.id.toUtf8(), me.id.toUtf8()}));
        const QByteArray settings = R"({"intensity":"small","duration":"brief","style":"rain"})";
        // created_at is moved back by an interval so the order is fixed: 🎉 three minutes ago, 🔥
        // two, 🌈 one. The friend is party to all three, me to the first two.
        const char *insertPlimzet =
            "insert into public.plimzets (from_user, to_user, emoji, settings, created_at) "
            "values ($1, $2, $3, $4::jsonb, now() - $5::interval)";
        db.query(insertPlimzet, {me.id.toUtf8(), friend_.id.toUtf8(), "🎉", settings, "3 minutes"});
        db.query(insertPlimzet, {friend_.id.toUtf8(), me.id.toUtf8(), "🔥", settings, "2 minutes"});
        db.query(insertPlimzet, {friend_.id.toUtf8(), stranger.id.toUtf8(), "🌈", settings, "1 minute"});
    }

    static TestUser me, friend_, stranger;
    static QStringList handles;
    static QString requestId;
};

// Static members are defined out of class and filled by SetUpTestSuite.
TestUser RestApiTest::me, RestApiTest::friend_, RestApiTest::stranger;
QStringList RestApiTest::handles;
QString RestApiTest::requestId;

// Column list appended to the embed names; email is deliberately not among them.
const QString profileColumns = QStringLiteral("(id,handle,display_name,avatar_url,created_at)");

TEST_F(RestApiTest, FriendsQueryEmbedsBothProfilesInEitherEncoding) {
    const Query query = {
        {"select", "user_id_a,user_id_b,created_at,a:profiles!friendships_user_id_a_fkey" + profileColumns +
                       ",b:profiles!friendships_user_id_b_fkey" + profileColumns},
        {"or", QStringLiteral("(user_id_a.eq.%1,user_id_b.eq.%1)").arg(me.id)},
    };
    // The same request in both encodings must give the same answer.
    for (auto encode : {jsEncode, swiftEncode}) {
        const TestHttpResponse response =
            testHttp("GET", path("friendships", query, encode), apiHeaders(me.accessToken));
        ASSERT_EQ(response.status, 200) << response.body.constData();
        const QJsonArray rows = array(response);
        ASSERT_EQ(rows.size(), 1)
            << response.body.constData(); // friend and stranger's friendship is not mine
        const QJsonObject row = rows[0].toObject();
        // Which side is me depends on the id order, so the other profile is read from the opposite
        // embed.
        const QJsonObject other =
            row["user_id_a"].toString() == me.id ? row["b"].toObject() : row["a"].toObject();
        EXPECT_EQ(other["id"].toString(), friend_.id);
        EXPECT_EQ(other["handle"].toString(), handles[1]);
        EXPECT_TRUE(other.contains("avatar_url"));
        EXPECT_FALSE(other.contains("email"));
        // No count was asked for, so the total is * while the range covers the single row.
        EXPECT_EQ(response.header("content-range"), "0-0/*");
    }
}

TEST_F(RestApiTest, PendingRequestsWithBothProfiles) {
    // Requests involving me, pending only, newest first; the fixture has just the stranger's
    // request to me.
    const Query query = {
        {"select",
         "id,from_user,to_user,status,created_at,responded_at,from_profile:profiles!friend_requests_"
         "from_user_fkey" +
             profileColumns + ",to_profile:profiles!friend_requests_to_user_fkey" + profileColumns},
        {"or", QStringLiteral("(from_user.eq.%1,to_user.eq.%1)").arg(me.id)},
        {"status", "eq.pending"},
        {"order", "created_at.desc"},
    };
    const TestHttpResponse response =
        testHttp("GET", path("friend_requests", query), apiHeaders(me.accessToken));
    ASSERT_EQ(response.status, 200) << response.body.constData();
    const QJsonArray rows = array(response);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]["id"].toString(), requestId);
    // from_profile resolves to the stranger (handle 2) and to_profile to me (handle 0) through the
    // two foreign keys.
    EXPECT_EQ(rows[0]["from_profile"]["handle"].toString(), handles[2]);
    EXPECT_EQ(rows[0]["to_profile"]["handle"].toString(), handles[0]);
    EXPECT_TRUE(rows[0]["responded_at"].isNull());

    // The friend sees none of it.
    const TestHttpResponse other =
        testHttp("GET", path("friend_requests", {{"select", "id"}}), apiHeaders(friend_.accessToken));
    EXPECT_EQ(array(other).size(), 0) << other.body.constData();
}

TEST_F(RestApiTest, HistoryWithAndWithoutAFriend) {
    const QString select =
        "id,from_user,to_user,emoji,settings,created_at,from_profile:profiles!plimzets_from_user_fkey" +
        profileColumns + ",to_profile:profiles!plimzets_to_user_fkey" + profileColumns;
    const Query all = {{"select", select},
                       {"or", QStringLiteral("(from_user.eq.%1,to_user.eq.%1)").arg(me.id)},
                       {"order", "created_at.desc"},
                       {"limit", "20"}};
    // Limit 20 is well above the two rows me may see: 🔥 from the friend to me and 🎉 from me to the
    // friend.
    const TestHttpResponse everything = testHttp("GET", path("plimzets", all), apiHeaders(me.accessToken));
    ASSERT_EQ(everything.status, 200) << everything.body.constData();
    const QJsonArray rows = array(everything);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]["emoji"].toString(), u"🔥"); // newest first
    EXPECT_EQ(rows[1]["emoji"].toString(), u"🎉");
    EXPECT_EQ(rows[0]["settings"]["style"].toString(), u"rain"); // JSON stays JSON
    EXPECT_EQ(rows[0]["from_profile"]["id"].toString(), friend_.id);

    // Both directions between the friend and the stranger; only the 🌈 plimzet fits.
    const Query between = {
        {"select", select},
        {"or", QStringLiteral("(and(from_user.eq.%1,to_user.eq.%2),and(from_user.eq.%2,to_user.eq.%1))")
                   .arg(friend_.id, stranger.id)},
        {"order", "created_at.desc"},
        {"limit", "1"}};
    // The friend sees their plimzet to the stranger; I see nothing of theirs.
    EXPECT_EQ(array(testHttp("GET", path("plimzets", between), apiHeaders(friend_.accessToken))).size(), 1);
    EXPECT_EQ(array(testHttp("GET", path("plimzets", between), apiHeaders(me.accessToken))).size(), 0);
}

TEST_F(RestApiTest, CountsAndContentRange) {
    const QString mine = QStringLiteral("(from_user.eq.%1,to_user.eq.%1)").arg(friend_.id); // 3 plimzets
    const struct {
        const char *method;
        QList<std::pair<QString, QString>> extra;
        bool count;
        int status;
        const char *range;
    } cases[] = {
        {"GET", {}, true, 200, "0-2/3"},
        {"GET", {{"limit", "2"}}, true, 206, "0-1/3"},
        {"GET", {{"limit", "2"}, {"offset", "2"}}, true, 206, "2-2/3"},
        {"GET", {{"offset", "3"}}, true, 206, "*/3"},
        {"GET", {{"offset", "4"}}, true, 416, nullptr},
        {"GET", {}, false, 200, "0-2/*"},
        {"GET", {{"emoji", "eq.none"}}, false, 200, "*/*"},
        {"GET", {{"emoji", "eq.none"}}, true, 200, "*/0"},
        {"HEAD", {}, true, 200, "0-2/3"},
        {"HEAD", {{"emoji", "eq.🌈"}}, true, 200, "0-0/1"},
    };
    for (const auto &c : cases) {
        // Every case starts from the friend's three plimzets.
        Query query = {{"select", "id"}, {"or", mine}};
        query += c.extra;
        TestHeaders headers = apiHeaders(friend_.accessToken);
        if (c.count)
            headers.append(header("Prefer", "count=exact"));
        const TestHttpResponse response = testHttp(c.method, path("plimzets", query), headers);
        // The label repeats only the extra parameters, enough to tell the cases apart in a failure
        // message.
        const QByteArray label = c.method + QByteArray(" ") + path("plimzets", c.extra);
        EXPECT_EQ(response.status, c.status) << label.constData() << response.body.constData();
        // The 416 case has no range to compare.
        if (c.range) {
            EXPECT_EQ(response.header("content-range"), c.range) << label.constData();
        }
        // HEAD carries the same status and headers as GET but no body.
        if (c.method == QByteArrayLiteral("HEAD")) {
            EXPECT_TRUE(response.body.isEmpty());
        }
        if (c.status == 416) {
            // A range that cannot be satisfied is reported with PGRST103.
            EXPECT_EQ(response.json().object()["code"].toString(), u"PGRST103");
        }
    }
}

TEST_F(RestApiTest, HandleAvailabilityCountsEveryProfileCaseInsensitively) {
    TestHeaders headers = apiHeaders(stranger.accessToken);
    headers.append(header("Prefer", "count=exact"));
    // HEAD with count=exact returns no rows, so the number is read from the total after '/' in
    // Content-Range.
    const auto count = [&](const QString &pattern) {
        const TestHttpResponse response =
            testHttp("HEAD", path("profiles", {{"select", "id"}, {"handle", "ilike." + pattern}}), headers);
        EXPECT_EQ(response.status, 200);
        return response.header("content-range").split('/').value(1);
    };
    EXPECT_EQ(count(handles[0].toUpper()), "1");
    // Replaces the third character of my handle with '_'.
    EXPECT_EQ(count(handles[0].left(2) + "_" + handles[0].mid(3)), "1"); // '_' matches any one character
    EXPECT_EQ(count(handles[0] + "x"), "0");
}

TEST_F(RestApiTest, ProfileCreateAndRename) {
    const TestUser newcomer = createTestUser(uniqueEmail(QStringLiteral("rest-new")));
    TestHeaders headers = apiHeaders(newcomer.accessToken);
    // return=representation makes POST and PATCH answer with the affected rows.
    headers.append(header("Prefer", "return=representation"));
    headers.append(header("Content-Type", "application/json"));
    const QString handle = randomHandle("nu");
    const QJsonObject body{
        {"id", newcomer.id}, {"email", newcomer.email}, {"handle", handle}, {"display_name", "New"}};
    const TestHttpResponse created =
        testHttp("POST", path("profiles", {{"select", "*"}}), headers, QJsonDocument(body).toJson());
    ASSERT_EQ(created.status, 201) << created.body.constData();
    EXPECT_EQ(array(created)[0].toObject()["handle"].toString(), handle);
    // The email is sent in the body but comes back as an empty string.
    EXPECT_EQ(array(created)[0].toObject()["email"].toString(),
              u""); // addresses are never stored in profiles
    // An insert reports no range and no total.
    EXPECT_EQ(created.header("content-range"), "*/*");

    const TestHttpResponse again =
        testHttp("POST", path("profiles", {{"select", "*"}}), headers, QJsonDocument(body).toJson());
    // Inserting the same id again breaks a unique constraint; 23505 is the database's
    // unique-violation code, passed through with a 409.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.json().object()["code"].toString(), u"23505");
    EXPECT_TRUE(again.json().object()["message"].isString());

    const Query mine = {{"id", "eq." + newcomer.id}, {"select", "*"}};
    // Taking the friend's handle breaks the unique handle in the same way.
    const TestHttpResponse taken = testHttp("PATCH", path("profiles", mine), headers,
                                            QJsonDocument(QJsonObject{{"handle", handles[1]}}).toJson());
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.json().object()["code"].toString(), u"23505");

    const QString renamed = randomHandle("re");
    const TestHttpResponse updated = testHttp("PATCH", path("profiles", mine), headers,
                                              QJsonDocument(QJsonObject{{"handle", renamed}}).toJson());
    ASSERT_EQ(updated.status, 200) << updated.body.constData();
    EXPECT_EQ(array(updated)[0].toObject()["handle"].toString(), renamed);
    // One updated row, reported as range 0-0 with an unknown total.
    EXPECT_EQ(updated.header("content-range"), "0-0/*");

    // Renaming someone else's profile touches nothing.
    const TestHttpResponse foreign =
        testHttp("PATCH", path("profiles", {{"id", "eq." + me.id}, {"select", "*"}}), headers,
                 QJsonDocument(QJsonObject{{"display_name", "X"}}).toJson());
    // The filter names my profile, which the newcomer may not update, so the answer is 200 with an
    // empty array rather than an error.
    EXPECT_EQ(foreign.status, 200);
    EXPECT_EQ(array(foreign).size(), 0);
}

TEST_F(RestApiTest, CancelOnlyOwnRequestAndRemoveFriend) {
    // Own users, so cancelling and unfriending leave the shared rows alone.
    const TestUser a = createTestUser(uniqueEmail(QStringLiteral("rest-a")));
    const TestUser b = createTestUser(uniqueEmail(QStringLiteral("rest-b")));
    TestDb db;
    for (const TestUser *u : {&a, &b})
        db.query("insert into public.profiles (id, handle, display_name) values ($1, $2, 'x')",
                 {u->id.toUtf8(), randomHandle("cx").toUtf8()});
    // A request from a to b, inserted directly as pending.
    const QByteArray request =
        db.scalar("insert into public.friend_requests (from_user, to_user) values ($1, $2) returning id",
                  {a.id.toUtf8(), b.id.toUtf8()});
    TestHeaders json = {{"Content-Type", "application/json"}};
    const QByteArray cancel = R"({"status":"cancelled"})";

    // The addressee cannot cancel it; the sender can. Neither gets a body without return=representation.
    const TestHttpResponse byB = testHttp("PATCH", path("friend_requests", {{"id", "eq." + request}}),
                                          apiHeaders(b.accessToken) + json, cancel);
    // B's update matches no row it may change, yet still answers 204; the database check below
    // shows the status unchanged.
    EXPECT_EQ(byB.status, 204);
    EXPECT_TRUE(byB.body.isEmpty());
    EXPECT_EQ(db.scalar("select status from public.friend_requests where id = $1", {request}), "pending");
    const TestHttpResponse byA = testHttp("PATCH", path("friend_requests", {{"id", "eq." + request}}),
                                          apiHeaders(a.accessToken) + json, cancel);
    EXPECT_EQ(byA.status, 204);
    EXPECT_EQ(db.scalar("select status from public.friend_requests where id = $1", {request}), "cancelled");

    const QString low = std::min(a.id, b.id), high = std::max(a.id, b.id);
    db.query("insert into public.friendships (user_id_a, user_id_b) values ($1, $2)",
             {low.toUtf8(), high.toUtf8()});
    const Query pair = {{"user_id_a", "eq." + low}, {"user_id_b", "eq." + high}};
    // me is no party to this friendship: the answer is 204, but the row stays.
    EXPECT_EQ(testHttp("DELETE", path("friendships", pair), apiHeaders(me.accessToken)).status, 204);
    EXPECT_EQ(db.scalar("select count(*) from public.friendships where user_id_a = $1", {low.toUtf8()}), "1");
    TestHeaders counted = apiHeaders(b.accessToken);
    counted.append(header("Prefer", "count=exact"));
    const TestHttpResponse removed = testHttp("DELETE", path("friendships", pair), counted);
    EXPECT_EQ(removed.status, 204);
    EXPECT_EQ(removed.header("content-range"), "*/1");
    EXPECT_EQ(db.scalar("select count(*) from public.friendships where user_id_a = $1", {low.toUtf8()}), "0");
}

TEST_F(RestApiTest, MutesAndBlocksAreTheOwnersAlone) {
    TestDb db;
    // Both me and the friend mute the stranger, and me must see only its own row; on conflict do
    // nothing lets the insert pass even if a pair already exists.
    db.query(
        "insert into public.mutes (user_id, muted_user) values ($1, $2), ($3, $2) on conflict do nothing",
        {me.id.toUtf8(), stranger.id.toUtf8(), friend_.id.toUtf8()});
    const TestHttpResponse mine =
        testHttp("GET", path("mutes", {{"select", "muted_user"}}), apiHeaders(me.accessToken));
    ASSERT_EQ(mine.status, 200);
    EXPECT_EQ(array(mine), (QJsonArray{QJsonObject{{"muted_user", stranger.id}}}));
    const TestHttpResponse blocks =
        testHttp("GET", path("blocks", {{"select", "blocked"}}), apiHeaders(me.accessToken));
    EXPECT_EQ(blocks.status, 200);
    EXPECT_EQ(array(blocks), QJsonArray());
    // Inserting a mute for someone else is refused by the policy: 403 for a signed-in caller.
    TestHeaders headers = apiHeaders(me.accessToken);
    headers.append(header("Content-Type", "application/json"));
    // user_id names the friend, not the caller, so the insert policy refuses it with 42501. The
    // caller is signed in, hence 403; the anonymous case in the error table gets 401 with the same
    // code.
    const TestHttpResponse forged =
        testHttp("POST", path("mutes", {}), headers,
                 QJsonDocument(QJsonObject{{"user_id", friend_.id}, {"muted_user", me.id}}).toJson());
    EXPECT_EQ(forged.status, 403) << forged.body.constData();
    EXPECT_EQ(forged.json().object()["code"].toString(), u"42501");
}

TEST_F(RestApiTest, NoAddressIsEverVisible) {
    // Filtering on email, even with the friend's exact address or a wildcard, finds no profile, so
    // the column cannot be used to probe addresses.
    const QList<Query> probes = {
        {{"select", "id,email"}, {"email", "eq." + friend_.email}},
        {{"select", "id"}, {"email", "ilike.*example.test*"}},
        {{"select", "id"}, {"or", "(email.eq." + friend_.email + ",email.like.*@*)"}},
    };
    for (const Query &probe : probes) {
        const TestHttpResponse response =
            testHttp("GET", path("profiles", probe), apiHeaders(me.accessToken));
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(array(response).size(), 0) << response.body.constData();
    }
    const TestHttpResponse embedded = testHttp(
        "GET",
        path("friendships",
             {{"select",
               "a:profiles!friendships_user_id_a_fkey(*),b:profiles!friendships_user_id_b_fkey(*)"}}),
        apiHeaders(me.accessToken));
    EXPECT_EQ(embedded.status, 200);
    // Embedding every profile column through friendships puts no '@' anywhere in the body.
    EXPECT_FALSE(embedded.body.contains("@")) << embedded.body.constData();
    // The auth schema is not reachable at all.
    EXPECT_EQ(testHttp("GET", "/rest/v1/users?select=email", apiHeaders(me.accessToken)).status, 404);
}

TEST_F(RestApiTest, SingleObjectAcceptHeader) {
    TestHeaders headers = apiHeaders(me.accessToken);
    headers.append(header("Accept", "application/vnd.pgrst.object+json"));
    // With the single-object Accept header, one row comes back as a bare object.
    const TestHttpResponse one =
        testHttp("GET", path("profiles", {{"select", "handle"}, {"id", "eq." + me.id}}), headers);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.json().object(), (QJsonObject{{"handle", handles[0]}}));
    const TestHttpResponse many = testHttp("GET", path("profiles", {{"select", "handle"}}), headers);
    // More than one row cannot become one object: 406 with PGRST116.
    EXPECT_EQ(many.status, 406);
    EXPECT_EQ(many.json().object()["code"].toString(), u"PGRST116");
}

TEST_F(RestApiTest, HostileValuesAreJustValues) {
    // A value holding a quote and SQL text; each probe must stay a plain comparison that finds
    // nothing.
    const QString evil = QStringLiteral("x'); delete from public.profiles; --");
    const QList<Query> probes = {
        {{"handle", "eq." + evil}},
        {{"handle", "in.(\"" + evil + "\",b)"}},
        {{"or", "(handle.eq.\"" + evil + "\",display_name.like.\"*" + evil + "*\")"}},
    };
    for (const Query &probe : probes) {
        const TestHttpResponse response =
            testHttp("GET", path("profiles", probe), apiHeaders(me.accessToken));
        EXPECT_EQ(response.status, 200) << response.body.constData();
        EXPECT_EQ(array(response).size(), 0);
    }
    // The three profiles written by the setup are still there, so nothing was deleted; the
    // database prints true as t.
    EXPECT_EQ(TestDb().scalar("select count(*) > 2 from public.profiles"), "t");
}

TEST_F(RestApiTest, ErrorsAreClearClientErrors) {
    const QByteArray valid = me.accessToken;
    QByteArray tampered = valid;
    // Changes the second-to-last character to A, or to B if it already is A, so the signature no
    // longer matches.
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
    const QByteArray noneHeader = R"({"alg":"none","typ":"JWT"})";
    const QByteArray payload =
        QJsonDocument(QJsonObject{{"role", "service_role"}}).toJson(QJsonDocument::Compact);
    // A token whose header says alg none, whose payload claims service_role and whose signature
    // part is empty.
    const QByteArray unsigned_ =
        noneHeader.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + '.' +
        payload.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals) + '.';
    // Signed with the test key, but its exp lies long in the past.
    const QByteArray expired =
        signTestToken(QJsonObject{{"sub", me.id}, {"role", "authenticated"}, {"exp", 1000}});
    const QByteArray json = "application/json";
    // Each case gives method, path, token, body and the expected status and code. Every error body
    // must also carry a message string and a details key. Embedding profiles from friendships
    // without a hint is ambiguous, because friendships has two foreign keys to profiles, hence 300
    // with PGRST201. The empty token falls back to the anonymous key, which may read no profile.
    const struct {
        const char *method;
        QByteArray path;
        QByteArray token;
        QByteArray body;
        int status;
        const char *code;
    } cases[] = {
        {"GET", "/rest/v1/nothing_here", valid, {}, 404, "PGRST205"},
        {"GET", "/rest/v1/profiles?select=id,secret", valid, {}, 400, "42703"},
        {"GET", "/rest/v1/profiles?secret=eq.1", valid, {}, 400, "42703"},
        {"GET", "/rest/v1/profiles?id=equals.1", valid, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/profiles?select=id,a:profiles(id", valid, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/profiles?or=(id.eq.1", valid, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/profiles?limit=many", valid, {}, 400, "PGRST100"},
        {"GET", "/rest/v1/friendships?select=profiles(id)", valid, {}, 300, "PGRST201"},
        {"GET", "/rest/v1/friendships?select=x:profiles!nope(id)", valid, {}, 400, "PGRST200"},
        {"GET", "/rest/v1/profiles?id=eq.not-a-uuid", valid, {}, 400, "22P02"},
        {"POST", "/rest/v1/mutes", valid, "{\"muted_user\":", 400, "PGRST102"},
        {"POST", "/rest/v1/mutes", valid, "{\"nope\":1}", 400, "PGRST204"},
        {"PATCH", "/rest/v1/mutes", valid, "[]", 400, "PGRST102"},
        {"GET", "/rest/v1/profiles", "abc", {}, 401, "PGRST301"},
        {"GET", "/rest/v1/profiles", tampered, {}, 401, "PGRST301"},
        {"GET", "/rest/v1/profiles", unsigned_, {}, 401, "PGRST301"},
        {"GET", "/rest/v1/profiles", expired, {}, 401, "PGRST303"},
        {"GET", "/rest/v1/profiles", {}, {}, 401, "42501"}, // the anon key reads no profile
        {"POST",
         "/rest/v1/mutes",
         {},
         "{\"muted_user\":\"00000000-0000-0000-0000-000000000000\"}",
         401,
         "42501"},
    };
    for (const auto &c : cases) {
        TestHeaders headers = apiHeaders(c.token);
        // A Content-Type is sent only when there is a body.
        if (!c.body.isEmpty())
            headers.append(header("Content-Type", json));
        const TestHttpResponse response = testHttp(c.method, c.path, headers, c.body);
        EXPECT_EQ(response.status, c.status)
            << c.method << " " << c.path.constData() << " " << response.body.constData();
        EXPECT_EQ(response.json().object()["code"].toString(), QString::fromUtf8(c.code))
            << c.path.constData();
        EXPECT_TRUE(response.json().object()["message"].isString()) << c.path.constData();
        EXPECT_TRUE(response.json().object().contains("details")) << c.path.constData();
    }
    // Without any key the request is refused before it reaches the database.
    const TestHttpResponse keyless = testHttp("GET", "/rest/v1/profiles", {});
    // Even this early refusal carries a message string.
    EXPECT_EQ(keyless.status, 401);
    EXPECT_TRUE(keyless.json().object()["message"].isString());
}

TEST_F(RestApiTest, InsertsArraysWithColumnsAndEmbedsInTheAnswer) {
    // A fresh owner with its own profile, so its mutes cannot collide with the shared rows.
    const TestUser owner = createTestUser(uniqueEmail(QStringLiteral("rest-ins")));
    TestDb().query("insert into public.profiles (id, handle, display_name) values ($1, $2, 'o')",
                   {owner.id.toUtf8(), randomHandle("in").toUtf8()});
    TestHeaders headers = apiHeaders(owner.accessToken);
    headers +=
        TestHeaders{{"Content-Type", "application/json"}, {"Prefer", "return=representation,count=exact"}};
    // Two rows; the second has a key outside columns, which is dropped rather than reported.
    const QByteArray body = QJsonDocument(QJsonArray{QJsonObject{{"muted_user", me.id}},
                                                     QJsonObject{{"muted_user", friend_.id}, {"ignored", 1}}})
                                .toJson();
    // columns limits the inserted keys to muted_user, quoted here and unquoted later. The select
    // embeds the muted user's handle into the answer.
    const TestHttpResponse response =
        testHttp("POST",
                 path("mutes", {{"columns", "\"muted_user\""},
                                {"select", "muted_user,who:profiles!mutes_muted_user_fkey(handle)"}}),
                 headers, body);
    ASSERT_EQ(response.status, 201) << response.body.constData();
    EXPECT_EQ(response.header("content-range"), "*/2");
    QStringList who;
    for (const QJsonValue &row : array(response))
        who.append(row["who"]["handle"].toString());
    // Rows come back in no guaranteed order, so both lists are sorted before comparing.
    who.sort();
    QStringList expected = {handles[0], handles[1]};
    expected.sort();
    EXPECT_EQ(who, expected);

    // The same rows again: a conflict, unless duplicates are to be ignored.
    TestHeaders again = apiHeaders(owner.accessToken);
    again += TestHeaders{{"Content-Type", "application/json"}, {"Prefer", "count=exact"}};
    const TestHttpResponse conflict =
        testHttp("POST", path("mutes", {{"columns", "muted_user"}}), again, body);
    // The same two mutes again break the unique constraint.
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.json().object()["code"].toString(), u"23505");
    // A second Prefer header is appended; the server combines it with count=exact, as
    // preference-applied shows.
    again.append(header("Prefer", "resolution=ignore-duplicates"));
    const TestHttpResponse ignored =
        testHttp("POST", path("mutes", {{"columns", "muted_user"}}), again, body);
    EXPECT_EQ(ignored.status, 201) << ignored.body.constData();
    EXPECT_EQ(ignored.header("content-range"), "*/0");
    EXPECT_EQ(ignored.header("preference-applied"), "count=exact, resolution=ignore-duplicates");
}

// Tables and columns added or dropped while the server runs are seen without a restart.
TEST_F(RestApiTest, SchemaChangesAreSeenWhileRunning) {
    // A random table name per run, so repeated runs do not collide.
    const QByteArray table =
        "rest_probe_" + QByteArray::number(QRandomGenerator::system()->generate() % 1000000);
    TestDb db;
    db.query("create table public." + table + " (id int primary key, note text)");
    db.query("insert into public." + table + " values (1, 'one')");
    // Without the grant the signed-in role could not read the table at all.
    db.query("grant select on public." + table + " to authenticated");
    const auto get = [&](const QString &select) {
        return testHttp("GET", path(QString::fromUtf8(table), {{"select", select}}),
                        apiHeaders(me.accessToken));
    };
    const TestHttpResponse created = get("id,note");
    EXPECT_EQ(created.status, 200) << created.body.constData();
    EXPECT_EQ(array(created), (QJsonArray{QJsonObject{{"id", 1}, {"note", "one"}}}));

    // A column added while running must be selectable right away.
    db.query("alter table public." + table + " add column extra text default 'x'");
    const TestHttpResponse added = get("extra");
    EXPECT_EQ(added.status, 200) << added.body.constData();

    db.query("alter table public." + table + " drop column note");
    EXPECT_EQ(get("id,note").status, 400); // the database reports it first, then the catalog knows
    // Asked again, the answer is still 400 with 42703, now that the catalog knows the column is
    // gone.
    const TestHttpResponse gone = get("id,note");
    EXPECT_EQ(gone.status, 400);
    EXPECT_EQ(gone.json().object()["code"].toString(), u"42703");
    EXPECT_EQ(get("id").status, 200);
    // EXPECT failures do not abort the test, so the drop still runs when a check above fails.
    db.query("drop table public." + table);
}

// Each operator means what PostgREST means by it (the friend sees three plimzets: 🎉 from me,
// 🔥 to me, 🌈 to the stranger).
TEST_F(RestApiTest, FilterOperators) {
    // A timestamp before every fixture row.
    const QString past = QStringLiteral("2000-01-01T00:00:00Z");
    // Row counts as the friend sees them. not.in.(🎉,🌈) leaves 🔥, in.() matches nothing and like.*
    // matches every emoji. 🔥 was sent by the friend, so the and branch adds it only with the
    // friend's id: 1 row with me, 2 with the friend. not.or(🎉,🔥) leaves 🌈, and to_user me without
    // 🎉 or 🌈 leaves 🔥.
    const struct {
        QString key, value;
        int rows;
    } cases[] = {
        {"emoji", "eq.🎉", 1},
        {"emoji", "neq.🎉", 2},
        {"emoji", "not.eq.🎉", 2},
        {"emoji", "in.(🎉,\"🌈\")", 2},
        {"emoji", "not.in.(🎉,🌈)", 1},
        {"emoji", "in.()", 0},
        {"created_at", "gt." + past, 3},
        {"created_at", "gte." + past, 3},
        {"created_at", "lt." + past, 0},
        {"created_at", "lte." + past, 0},
        {"to_user", "is.null", 0},
        {"to_user", "not.is.null", 3},
        {"emoji", "like.*", 3},
        {"emoji", "like.🎉*", 1},
        {"or", QStringLiteral("(emoji.eq.🎉,and(emoji.eq.🔥,from_user.eq.%1))").arg(me.id), 1},
        {"or", QStringLiteral("(emoji.eq.🎉,and(emoji.eq.🔥,from_user.eq.%1))").arg(friend_.id), 2},
        {"not.or", "(emoji.eq.🎉,emoji.eq.🔥)", 1},
        {"and", QStringLiteral("(to_user.eq.%1,not.or(emoji.eq.🎉,emoji.eq.🌈))").arg(me.id), 1},
    };
    for (const auto &c : cases) {
        const TestHttpResponse response =
            testHttp("GET", path("plimzets", {{"select", "emoji"}, {c.key, c.value}}),
                     apiHeaders(friend_.accessToken));
        EXPECT_EQ(response.status, 200)
            << c.key.toStdString() << "=" << c.value.toStdString() << " " << response.body.constData();
        EXPECT_EQ(array(response).size(), c.rows) << c.key.toStdString() << "=" << c.value.toStdString();
    }
}

TEST_F(RestApiTest, EmbeddedFiltersAndInnerJoins) {
    // %1 takes either an empty modifier or !inner.
    const QString embed = QStringLiteral("id,to_profile:profiles!plimzets_to_user_fkey%1(handle)");
    const auto get = [&](const QString &modifier) {
        return array(testHttp(
            "GET",
            path("plimzets", {{"select", embed.arg(modifier)}, {"to_profile.handle", "eq." + handles[0]}}),
            apiHeaders(friend_.accessToken)));
    };
    // Without !inner the filter empties the embed; with it, it drops the rows.
    const QJsonArray left = get(QString());
    // All three of the friend's plimzets stay, but only 🎉, the one addressed to me, keeps an
    // embedded profile; the others get no object.
    ASSERT_EQ(left.size(), 3);
    int embedded = 0;
    for (const QJsonValue &row : left)
        embedded += row.toObject()["to_profile"].isObject() ? 1 : 0;
    EXPECT_EQ(embedded, 1);
    // !inner drops rows whose embed was filtered away, leaving the 🎉 row.
    const QJsonArray inner = get(QStringLiteral("!inner"));
    ASSERT_EQ(inner.size(), 1);
    EXPECT_EQ(inner[0].toObject()["to_profile"].toObject()["handle"].toString(), handles[0]);

    // A one-to-many embed is an array, ordered and limited on its own.
    const TestHttpResponse sent = testHttp(
        "GET",
        path("profiles", {{"select", "handle,sent:plimzets!plimzets_from_user_fkey(emoji,created_at)"},
                          {"id", "eq." + friend_.id},
                          {"sent.order", "created_at.desc"},
                          {"sent.limit", "1"}}),
        apiHeaders(friend_.accessToken));
    ASSERT_EQ(sent.status, 200) << sent.body.constData();
    // sent.order and sent.limit apply inside the embed: of the friend's sent plimzets, 🔥 and 🌈,
    // newest first and limited to one leaves 🌈.
    const QJsonArray sentRows = array(sent)[0].toObject()["sent"].toArray();
    ASSERT_EQ(sentRows.size(), 1);
    EXPECT_EQ(sentRows[0].toObject()["emoji"].toString(), u"🌈");
}

} // namespace
