/*
 * Runs the realtime websocket server end to end. Test clients join "realtime:" topics with
 * postgres_changes configs and access tokens. Rows are inserted straight into the database as
 * superuser, and the tests check which sockets get a postgres_changes message and what it holds.
 * RealtimeTest runs every case under vsn 1.0.0 and 2.0.0 and shares one database handle and three
 * users with profiles across the whole suite. The remaining tests cover connection-level refusal,
 * rows too large for a notification, oversized frames and delivery under a backlog, using raw
 * sockets and the /metrics counters.
 */
#include "TestBackend.h"
#include "TestDb.h"
#include "TestHttp.h"
#include "TestUsers.h"
#include "realtime/TestSocket.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// How long a subscriber that must not get a change is watched after the allowed one got it.
constexpr int quietMs = 300;

// Builds one postgres_changes config entry for schema "public". The "filter" key is left out
// entirely when no filter is given, and the event defaults to "INSERT".
QJsonObject insertsInto(const QString &table, const QString &filter = {},
                        const QString &event = u"INSERT"_s) {
    QJsonObject change{{u"event"_s, event}, {u"schema"_s, u"public"_s}, {u"table"_s, table}};
    if (!filter.isEmpty())
        change.insert(u"filter"_s, filter);
    return change;
}

// Filter text that selects rows addressed to the given user, e.g. "to_user=eq.<uuid>".
QString toUser(const TestUser &user) {
    return u"to_user=eq."_s + user.id;
}

// Payload shape of a phx_reply: {"status": value, "response": response}.
QJsonObject status(const QString &value, const QJsonObject &response) {
    return {{u"status"_s, value}, {u"response"_s, response}};
}

// The test parameter is the vsn string that socket() passes to every TestSocket.
class RealtimeTest : public testing::TestWithParam<QString> {
protected:
    // The users are created once for all tests and both vsn instances. Each test must therefore
    // rely on its own sockets and filters rather than on an empty table.
    static void SetUpTestSuite() {
        db = new TestDb();
        alice = new TestUser(userWithProfile(u"rt-alice"_s));
        bob = new TestUser(userWithProfile(u"rt-bob"_s));
        carol = new TestUser(userWithProfile(u"rt-carol"_s));
    }
    static void TearDownTestSuite() {
        delete alice;
        delete bob;
        delete carol;
        delete db;
    }

    // The handle is "rt_" plus the first 12 base-36 digits of a random 64-bit number, so each run
    // gets a different handle.
    static TestUser userWithProfile(const QString &prefix) {
        TestUser user = createTestUser(uniqueEmail(prefix));
        const QByteArray handle =
            "rt_" + QByteArray::number(QRandomGenerator::global()->generate64(), 36).left(12);
        db->query("insert into public.profiles (id, handle, display_name) values ($1, $2, $3)",
                  {user.id.toUtf8(), handle, prefix.toUtf8()});
        return user;
    }

    // Inserts as the database superuser, as the edge function's transaction would, and returns the row.
    static QJsonObject insertPlimzet(const TestUser &from, const TestUser &to) {
        // Returns the row as to_jsonb produced it, so tests can compare the delivered "record"
        // with this object exactly.
        return QJsonDocument::fromJson(
                   db->scalar("insert into public.plimzets as p (from_user, to_user, emoji, settings) "
                              "values ($1, $2, '🎉', '{\"intensity\":\"medium\",\"duration\":\"short\"}') "
                              "returning to_jsonb(p)",
                              {from.id.toUtf8(), to.id.toUtf8()}))
            .object();
    }

    // Opens a connection with the suite's vsn; without a key argument it uses the anon key.
    TestSocket socket(const QByteArray &key = TestBackend::anonKey()) { return TestSocket(GetParam(), key); }

    static TestDb *db;
    static TestUser *alice, *bob, *carol;
};

TestDb *RealtimeTest::db = nullptr;
TestUser *RealtimeTest::alice = nullptr;
TestUser *RealtimeTest::bob = nullptr;
TestUser *RealtimeTest::carol = nullptr;

} // namespace

// The join reply must echo each config entry unchanged, in the order sent, with an added "id". All
// three ids must differ even though two entries watch the same table. Then a separate "system"
// message reports the subscription with the channel name minus its "realtime:" prefix.
TEST_P(RealtimeTest, JoinEchoesEachConfigWithAnIdInOrderThenReportsTheSubscription) {
    TestSocket client = socket();
    const QString topic = u"realtime:plimzets:to:"_s + alice->id;
    const QJsonArray changes{insertsInto(u"plimzets"_s, toUser(*alice)),
                             insertsInto(u"friend_requests"_s, toUser(*alice), u"*"_s),
                             insertsInto(u"plimzets"_s)};
    // The join travels with join_ref "1", which every message on this channel then carries.
    const TestFrame reply = client.join(topic, changes, alice->accessToken);
    EXPECT_EQ(reply.joinRef, QJsonValue(u"1"_s));
    EXPECT_EQ(reply.payload.value(u"status"), QJsonValue(u"ok"_s));
    const QJsonArray echoed =
        reply.payload.value(u"response").toObject().value(u"postgres_changes").toArray();
    ASSERT_EQ(echoed.size(), changes.size()) << reply.raw.toStdString();
    QList<qint64> ids;
    for (qsizetype i = 0; i < echoed.size(); ++i) {
        QJsonObject entry = echoed[i].toObject();
        // take removes "id" so the rest of the entry can be compared with what was sent.
        const QJsonValue id = entry.take(u"id");
        // The id must be a JSON number holding an integer value.
        EXPECT_TRUE(id.isDouble() && id.toDouble() == static_cast<double>(id.toInteger()))
            << reply.raw.toStdString();
        EXPECT_EQ(entry, changes[i].toObject());
        ids.append(id.toInteger());
    }
    EXPECT_EQ(QSet<qint64>(ids.begin(), ids.end()).size(), 3);

    // The subscription notice comes after the reply, with the same join_ref and a null ref, since
    // it answers no request.
    const auto system = client.nextOn(topic, u"system"_s);
    ASSERT_TRUE(system);
    EXPECT_EQ(system->joinRef, QJsonValue(u"1"_s));
    EXPECT_TRUE(system->ref.isNull());
    EXPECT_EQ(system->payload, (QJsonObject{{u"extension"_s, u"postgres_changes"_s},
                                            {u"status"_s, u"ok"_s},
                                            {u"message"_s, u"Subscribed to PostgreSQL"_s},
                                            {u"channel"_s, u"plimzets:to:"_s + alice->id}}));
}

// A heartbeat on topic "phoenix" is answered with a phx_reply that echoes ref "7" and carries
// status ok with an empty response.
TEST_P(RealtimeTest, HeartbeatIsAnswered) {
    TestSocket client = socket();
    client.send(QJsonValue::Null, u"7"_s, u"phoenix"_s, u"heartbeat"_s, {});
    const auto reply = client.next();
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->joinRef.isNull());
    EXPECT_EQ(reply->ref, QJsonValue(u"7"_s));
    EXPECT_EQ(reply->topic, u"phoenix"_s);
    EXPECT_EQ(reply->event, u"phx_reply"_s);
    EXPECT_EQ(reply->payload, status(u"ok"_s, {}));
}

// The row goes from bob to alice. For the recipient, entry 0 (to alice) and entry 2 (every
// plimzets event) match it, and entry 1 (to bob) does not. otherFilter watches carol's rows, so
// its filter does not match. forbidden uses carol's token with alice's filter: its join is
// accepted, but the test expects that carol may not read the row, so nothing must be delivered.
TEST_P(RealtimeTest, InsertReachesOnlyTheSubscriberWhoseFilterMatchesAndWhoMayReadIt) {
    TestSocket recipient = socket();
    const QString topic = u"realtime:plimzets:to:"_s + alice->id;
    // Both entries want the row, so one message names both ids; the third wants other rows.
    const TestFrame joined =
        recipient.join(topic,
                       {insertsInto(u"plimzets"_s, toUser(*alice)), insertsInto(u"plimzets"_s, toUser(*bob)),
                        insertsInto(u"plimzets"_s, {}, u"*"_s)},
                       alice->accessToken);
    // The expected ids in the change message are those of entries 0 and 2, the two that match.
    const QJsonArray ids{joined.payload[u"response"][u"postgres_changes"][0][u"id"],
                         joined.payload[u"response"][u"postgres_changes"][2][u"id"]};
    ASSERT_TRUE(recipient.nextOn(topic, u"system"_s));

    TestSocket otherFilter = socket();
    otherFilter.join(u"realtime:own"_s, {insertsInto(u"plimzets"_s, toUser(*carol))}, carol->accessToken);
    TestSocket forbidden = socket();
    const TestFrame spying =
        forbidden.join(u"realtime:spy"_s, {insertsInto(u"plimzets"_s, toUser(*alice))}, carol->accessToken);
    // The join itself succeeds; visibility is decided per delivered row, not at join time.
    ASSERT_EQ(spying.payload.value(u"status"), QJsonValue(u"ok"_s)) << spying.raw.toStdString();

    const QJsonObject row = insertPlimzet(*bob, *alice);
    const auto change = recipient.nextOn(topic, u"postgres_changes"_s);
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->joinRef.isNull());
    EXPECT_TRUE(change->ref.isNull());
    QJsonObject data = change->payload.value(u"data").toObject();
    // commit_timestamp varies, so it is taken out and only its format is checked: UTC ISO 8601
    // with milliseconds and a trailing Z.
    const QString timestamp = data.take(u"commit_timestamp").toString();
    EXPECT_TRUE(QRegularExpression(u"^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"_s)
                    .match(timestamp)
                    .hasMatch())
        << timestamp.toStdString();
    // The columns list the table's columns in table order with their type names.
    const QJsonArray columns{
        QJsonObject{{u"name"_s, u"id"_s}, {u"type"_s, u"uuid"_s}},
        QJsonObject{{u"name"_s, u"from_user"_s}, {u"type"_s, u"uuid"_s}},
        QJsonObject{{u"name"_s, u"to_user"_s}, {u"type"_s, u"uuid"_s}},
        QJsonObject{{u"name"_s, u"emoji"_s}, {u"type"_s, u"text"_s}},
        QJsonObject{{u"name"_s, u"settings"_s}, {u"type"_s, u"jsonb"_s}},
        QJsonObject{{u"name"_s, u"created_at"_s}, {u"type"_s, u"timestamptz"_s}},
    };
    // Both id lists are sorted first, so the test does not depend on the order of "ids".
    const auto sorted = [](const QJsonArray &array) {
        QList<qint64> values;
        for (const QJsonValue &value : array)
            values.append(value.toInteger());
        std::sort(values.begin(), values.end());
        return values;
    };
    EXPECT_EQ(sorted(change->payload.value(u"ids").toArray()), sorted(ids));
    EXPECT_EQ(data, (QJsonObject{{u"schema"_s, u"public"_s},
                                 {u"table"_s, u"plimzets"_s},
                                 {u"type"_s, u"INSERT"_s},
                                 {u"columns"_s, columns},
                                 {u"record"_s, row},
                                 {u"errors"_s, QJsonValue::Null}}));

    // Within quietMs, the recipient gets no second copy, and the other two sockets get nothing at
    // all.
    EXPECT_FALSE(recipient.nextOn(topic, u"postgres_changes"_s, quietMs));
    EXPECT_FALSE(otherFilter.nextOn(u"realtime:own"_s, u"postgres_changes"_s, quietMs));
    EXPECT_FALSE(forbidden.nextOn(u"realtime:spy"_s, u"postgres_changes"_s, quietMs));
}

// With carol's token, alice's row is not delivered. After an access_token event carrying alice's
// token, the next row is delivered. An invalid token then produces a system error whose extension
// is "system", followed by phx_close for the channel.
TEST_P(RealtimeTest, AccessTokenUpdateDecidesWhatIsVisibleFromThenOn) {
    TestSocket client = socket();
    const QString topic = u"realtime:switch"_s;
    client.join(topic, {insertsInto(u"plimzets"_s, toUser(*alice))}, carol->accessToken);
    insertPlimzet(*bob, *alice);
    EXPECT_FALSE(client.nextOn(topic, u"postgres_changes"_s, quietMs));

    client.send(u"1"_s, u"2"_s, topic, u"access_token"_s,
                {{u"access_token"_s, QString::fromUtf8(alice->accessToken)}});
    // Frames are handled in order: once the heartbeat is answered, the token is in place.
    client.send(QJsonValue::Null, u"3"_s, u"phoenix"_s, u"heartbeat"_s, {});
    ASSERT_TRUE(client.nextOn(u"phoenix"_s, u"phx_reply"_s));
    const QJsonObject row = insertPlimzet(*bob, *alice);
    const auto change = client.nextOn(topic, u"postgres_changes"_s);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->payload[u"data"][u"record"], row);

    client.send(u"1"_s, u"4"_s, topic, u"access_token"_s, {{u"access_token"_s, u"not.a.jwt"_s}});
    // Matching on extension "system" skips the postgres_changes subscription notice, which is also
    // a system message on this topic.
    const auto refused = client.next([&](const TestFrame &frame) {
        return frame.topic == topic && frame.event == u"system" &&
               frame.payload.value(u"extension") == QJsonValue(u"system"_s);
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->payload.value(u"status"), QJsonValue(u"error"_s));
    EXPECT_EQ(refused->payload.value(u"extension"), QJsonValue(u"system"_s));
    EXPECT_TRUE(client.nextOn(topic, u"phx_close"_s));
}

// phx_leave gets an ok reply echoing ref "2". Then comes phx_close with the channel's join_ref
// "1"; system frames are skipped while waiting, as the subscription notice may arrive in between.
// After that, inserts are not delivered, and the topic no longer counts as joined.
TEST_P(RealtimeTest, LeaveIsAnsweredThenClosedAndEndsDeliveries) {
    TestSocket client = socket();
    const QString topic = u"realtime:leaving"_s;
    client.join(topic, {insertsInto(u"plimzets"_s, toUser(*alice))}, alice->accessToken);
    client.send(u"1"_s, u"2"_s, topic, u"phx_leave"_s, {});
    const auto reply = client.nextOn(topic, u"phx_reply"_s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ref, QJsonValue(u"2"_s));
    EXPECT_EQ(reply->payload, status(u"ok"_s, {}));
    const auto close =
        client.next([&](const TestFrame &frame) { return frame.topic == topic && frame.event != u"system"; });
    ASSERT_TRUE(close);
    EXPECT_EQ(close->event, u"phx_close"_s);
    EXPECT_EQ(close->joinRef, QJsonValue(u"1"_s));

    insertPlimzet(*bob, *alice);
    EXPECT_FALSE(client.nextOn(topic, u"postgres_changes"_s, quietMs));
    // Any event on the left topic now gets the "unmatched topic" error, which shows the channel is
    // gone.
    client.send(u"1"_s, u"4"_s, topic, u"access_token"_s, {});
    const auto unmatched = client.nextOn(topic, u"phx_reply"_s);
    ASSERT_TRUE(unmatched);
    EXPECT_EQ(unmatched->payload, status(u"error"_s, {{u"reason"_s, u"unmatched topic"_s}}));
}

// Each join must fail with status error, and the reason must start with the given prefix. The
// cases are: a topic with nothing after "realtime:", a topic without that prefix, an unknown
// table, profiles, an unknown operator, an unknown column, a value that is no uuid, a TRUNCATE
// event, a config with no token, an expired token, and a private channel.
TEST_P(RealtimeTest, JoinsThatCannotBeServedAreRefusedWithAReason) {
    struct Case {
        QString topic;
        QJsonArray changes;
        QByteArray token;
        QJsonObject config;
        QString reason; // prefix
    };
    // A token signed for alice that expired 60 seconds ago.
    const QByteArray expired = signTestToken({{u"role"_s, u"authenticated"_s},
                                              {u"sub"_s, alice->id},
                                              {u"exp"_s, QDateTime::currentSecsSinceEpoch() - 60}});
    for (const Case &c : {
             Case{u"realtime:"_s, {}, {}, {}, u"TopicNameRequired"_s},
             Case{u"lobby"_s, {}, {}, {}, u"unmatched topic"_s},
             Case{u"realtime:a"_s,
                  {insertsInto(u"no_such_table"_s)},
                  alice->accessToken,
                  {},
                  u"Unable to subscribe"_s},
             Case{u"realtime:a"_s,
                  {insertsInto(u"profiles"_s)},
                  alice->accessToken,
                  {},
                  u"Unable to subscribe"_s},
             Case{u"realtime:a"_s,
                  {insertsInto(u"plimzets"_s, u"to_user=like.x"_s)},
                  alice->accessToken,
                  {},
                  u"Error parsing `filter` params"_s},
             Case{u"realtime:a"_s,
                  {insertsInto(u"plimzets"_s, u"nope=eq.1"_s)},
                  alice->accessToken,
                  {},
                  u"Error parsing `filter` params"_s},
             Case{u"realtime:a"_s,
                  {insertsInto(u"plimzets"_s, u"to_user=eq.not-a-uuid"_s)},
                  alice->accessToken,
                  {},
                  u"Error parsing `filter` params"_s},
             Case{u"realtime:a"_s,
                  {insertsInto(u"plimzets"_s, {}, u"TRUNCATE"_s)},
                  alice->accessToken,
                  {},
                  u"Unable to subscribe"_s},
             Case{u"realtime:a"_s, {insertsInto(u"plimzets"_s, toUser(*alice))}, {}, {}, u"Unauthorized"_s},
             Case{u"realtime:a"_s, {}, expired, {}, u"InvalidJWTToken: Token has expired"_s},
             Case{u"realtime:a"_s, {}, alice->accessToken, {{u"private"_s, true}}, u"Unauthorized"_s},
         }) {
        TestSocket client = socket();
        const TestFrame reply = client.join(c.topic, c.changes, c.token, c.config);
        EXPECT_EQ(reply.payload.value(u"status"), QJsonValue(u"error"_s)) << reply.raw.toStdString();
        EXPECT_TRUE(reply.payload[u"response"][u"reason"].toString().startsWith(c.reason))
            << reply.raw.toStdString();
    }
}

// None of these frames may get a reply or close the socket. The garbage covers text that is not
// JSON, a two-item array, an empty object, a string payload, a non-string topic, an empty frame
// and a binary frame. The first frame received must answer the heartbeat with ref "9", which
// proves nothing was sent in response to the garbage.
TEST_P(RealtimeTest, FramesThatAreNotMessagesAreIgnored) {
    TestSocket client = socket();
    for (const QString &garbage :
         {u"not json"_s, u"[1,2]"_s, u"{}"_s, u"[null,null,\"phoenix\",\"heartbeat\",\"x\"]"_s,
          u"{\"topic\":7}"_s, u""_s})
        client.sendText(garbage);
    // The length 26 is given explicitly because the literal contains a zero byte, where QByteArray
    // would otherwise stop.
    client.sendBinary(QByteArray("\x03\x01\x01\x09\x04\x00\x01"
                                 "12realtime:achat{}",
                                 26));
    client.send(QJsonValue::Null, u"9"_s, u"phoenix"_s, u"heartbeat"_s, {});
    const auto first = client.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ref, QJsonValue(u"9"_s));
    EXPECT_TRUE(client.isOpen());
}

// The token expires one second after it is signed. Within four seconds the channel must get a
// system error starting "Token has expired", then phx_close, and after that no more deliveries.
TEST_P(RealtimeTest, ChannelIsClosedWhenItsTokenExpires) {
    TestSocket client = socket();
    const QString topic = u"realtime:short"_s;
    const QByteArray shortLived = signTestToken({{u"role"_s, u"authenticated"_s},
                                                 {u"sub"_s, alice->id},
                                                 {u"exp"_s, QDateTime::currentSecsSinceEpoch() + 1}});
    const TestFrame joined = client.join(topic, {insertsInto(u"plimzets"_s, toUser(*alice))}, shortLived);
    ASSERT_EQ(joined.payload.value(u"status"), QJsonValue(u"ok"_s)) << joined.raw.toStdString();
    const auto expired = client.next(
        [&](const TestFrame &frame) {
            return frame.topic == topic && frame.event == u"system" &&
                   frame.payload.value(u"extension") == QJsonValue(u"system"_s);
        },
        4000);
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->payload.value(u"status"), QJsonValue(u"error"_s));
    EXPECT_TRUE(expired->payload.value(u"message").toString().startsWith(u"Token has expired"_s));
    EXPECT_TRUE(client.nextOn(topic, u"phx_close"_s));
    insertPlimzet(*bob, *alice);
    EXPECT_FALSE(client.nextOn(topic, u"postgres_changes"_s, quietMs));
}

TEST_P(RealtimeTest, ClosedSocketsAreForgotten) {
    const QString topic = u"realtime:plimzets:to:"_s + alice->id;
    const QJsonArray changes{insertsInto(u"plimzets"_s, toUser(*alice))};
    {
        // This socket is closed at the end of the scope, before the insert, while still subscribed
        // to the same topic and filter.
        TestSocket gone = socket();
        gone.join(topic, changes, alice->accessToken);
    }
    TestSocket client = socket();
    client.join(topic, changes, alice->accessToken);
    const QJsonObject row = insertPlimzet(*bob, *alice);
    // The remaining client gets exactly one copy of the row.
    const auto change = client.nextOn(topic, u"postgres_changes"_s);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->payload[u"data"][u"record"], row);
    EXPECT_FALSE(client.nextOn(topic, u"postgres_changes"_s, quietMs));
}

// With an empty vsn, the server must answer a heartbeat in whichever format the client used. The
// loop tries object frames, then array frames.
TEST(RealtimeVersion, WithoutVsnTheServerAnswersInTheClientsFormat) {
    for (const bool arrays : {false, true}) {
        TestSocket client(QString(), TestBackend::anonKey(), arrays);
        client.send(QJsonValue::Null, u"1"_s, u"phoenix"_s, u"heartbeat"_s, {});
        const auto reply = client.next();
        ASSERT_TRUE(reply) << "arrays " << arrays;
        EXPECT_EQ(reply->ref, QJsonValue(u"1"_s));
    }
}

// Runs every RealtimeTest case once per vsn, with the suffix "v1" or "v2" in the test names.
INSTANTIATE_TEST_SUITE_P(Vsn, RealtimeTest, testing::Values(u"1.0.0"_s, u"2.0.0"_s),
                         [](const auto &caseInfo) { return caseInfo.param == u"1.0.0" ? "v1" : "v2"; });

// Each socket is closed by the server right after connecting, with a reason that starts with the
// given prefix. The causes are: no apikey, an expired key, text that is no JWT, a key lacking
// role, and an unsupported vsn.
TEST(RealtimeConnection, SocketsWithoutAUsableKeyOrVersionAreClosedWithTheReason) {
    const QByteArray expired =
        signTestToken({{u"role"_s, u"anon"_s}, {u"exp"_s, QDateTime::currentSecsSinceEpoch() - 60}});
    // This token has exp but no role.
    const QByteArray noRole = signTestToken({{u"exp"_s, QDateTime::currentSecsSinceEpoch() + 60}});
    for (const auto &[vsn, key, reason] : {
             std::tuple{u"2.0.0"_s, QByteArray(), u"No API key found in request"_s},
             std::tuple{u"2.0.0"_s, expired, u"Token has expired"_s},
             std::tuple{u"2.0.0"_s, QByteArray("abc"), u"The token provided is not a valid JWT"_s},
             std::tuple{u"2.0.0"_s, noRole, u"Fields `role` and `exp` are required in JWT"_s},
             std::tuple{u"3.0.0"_s, TestBackend::anonKey(), u"The client's requested transport version"_s},
         }) {
        TestSocket client(vsn, key);
        const std::optional<QString> closed = client.waitClosed();
        ASSERT_TRUE(closed) << reason.toStdString();
        EXPECT_TRUE(closed->startsWith(reason)) << closed->toStdString();
    }
}

// A row too large for a notification arrives as its primary key; the server reads it back.
TEST(RealtimeLargeRow, IsReadBackFromTheTable) {
    TestDb db;
    // The table is readable by authenticated users, so the reader may see its rows. The trigger is
    // dropped and recreated so it exists exactly once on each run.
    db.query(
        "create table if not exists public.realtime_test_notes (id bigint primary key, body text not null)");
    db.query("grant select on public.realtime_test_notes to authenticated");
    db.query("drop trigger if exists realtime_test_notes_notify on public.realtime_test_notes");
    db.query("create trigger realtime_test_notes_notify after insert on public.realtime_test_notes "
             "for each row execute function public.notify_realtime_insert()");
    const TestUser reader = createTestUser(uniqueEmail(u"rt-reader"_s));

    TestSocket client(u"2.0.0"_s, TestBackend::anonKey());
    const TestFrame joined = client.join(
        u"realtime:notes"_s, {insertsInto(u"realtime_test_notes"_s, u"id=gte.1000"_s)}, reader.accessToken);
    ASSERT_EQ(joined.payload.value(u"status"), QJsonValue(u"ok"_s)) << joined.raw.toStdString();
    // The id falls in 1000 to 1000999, so it always passes the "id=gte.1000" filter.
    const QByteArray id = QByteArray::number(1000 + QRandomGenerator::global()->bounded(1000000));
    // The 9000-character body exceeds PostgreSQL's default 8000-byte NOTIFY payload limit.
    const QString body(9000, u'x');
    db.query("insert into public.realtime_test_notes (id, body) values ($1, $2)", {id, body.toUtf8()});
    const auto change = client.nextOn(u"realtime:notes"_s, u"postgres_changes"_s);
    // The table is dropped before the assertions, because a failing ASSERT returns early and would
    // leave it behind.
    db.query("drop table public.realtime_test_notes");
    ASSERT_TRUE(change);
    EXPECT_EQ(change->payload[u"data"][u"record"].toObject(),
              (QJsonObject{{u"id"_s, id.toLongLong()}, {u"body"_s, body}}));
}

// A 2 MiB text frame must close only the socket that sent it. The other socket's heartbeat is
// still answered afterwards.
TEST(RealtimeConnection, AnOversizedMessageClosesOnlyItsOwnSocket) {
    TestSocket bystander(u"2.0.0"_s, TestBackend::anonKey());
    TestSocket client(u"2.0.0"_s, TestBackend::anonKey());
    client.sendText(QString(2 * 1024 * 1024, u'x'));
    EXPECT_TRUE(client.waitClosed(5000));
    bystander.send(QJsonValue::Null, u"1"_s, u"phoenix"_s, u"heartbeat"_s, {});
    EXPECT_TRUE(bystander.nextOn(u"phoenix"_s, u"phx_reply"_s));
}

namespace {

// A masked client text frame, as any client sends it.
QByteArray maskedTextFrame(const QByteArray &payload) {
    // Per RFC 6455, 0x81 marks a final text frame. The second byte sets the mask bit plus the
    // length, or 126 followed by a 16-bit big-endian length, so the payload must stay under 65536
    // bytes. For example, a 300-byte payload gives 0xFE, 0x01, 0x2C.
    QByteArray frame(1, char(0x81));
    if (payload.size() < 126) {
        frame.append(char(0x80 | payload.size()));
    } else {
        frame.append(char(0x80 | 126));
        frame.append(char(payload.size() >> 8));
        frame.append(char(payload.size() & 0xFF));
    }
    const QByteArray mask("\x5a\x17\xc3\x08", 4);
    frame += mask;
    // Each payload byte is XORed with mask byte i mod 4, as a client must do.
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

// A subscriber that joins `topic` and then never reads its socket again (a tiny receive buffer,
// so that what the server sends piles up on the server's side). Returns the socket; -1 on failure.
int silentSubscriber(const QString &topic, const QJsonArray &changes, const QByteArray &accessToken) {
    // testConnect returns a plain TCP socket to the server, or a negative value on failure.
    const int fd = testConnect();
    if (fd < 0)
        return -1;
    // A small receive buffer makes the server's outgoing data back up quickly once this side stops
    // reading.
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    // The join goes out as an array frame with join_ref and ref "1", the access token and the
    // postgres_changes config.
    const QByteArray join =
        QJsonDocument(QJsonArray{u"1"_s, u"1"_s, topic, u"phx_join"_s,
                                 QJsonObject{{u"config"_s, QJsonObject{{u"postgres_changes"_s, changes}}},
                                             {u"access_token"_s, QString::fromUtf8(accessToken)}}})
            .toJson(QJsonDocument::Compact);
    // The upgrade request and the first frame go out in one write. The handshake response and the
    // join reply are never read.
    const QByteArray bytes =
        "GET /realtime/v1/websocket?vsn=2.0.0&apikey=" + TestBackend::anonKey() +
        " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n" +
        maskedTextFrame(join);
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A short send counts as
    // failure, and the socket is closed.
    if (::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL) != bytes.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Fetches /metrics and returns the value on the line "name value". The trailing space keeps a
// longer metric name that starts with the same text from matching. Returns -1 when the metric is
// absent.
double metric(const QByteArray &name) {
    const QByteArray body = testHttp("GET", "/metrics").body;
    for (const QByteArray &line : body.split('\n'))
        if (line.startsWith(name + ' '))
            return line.sliced(name.size() + 1).toDouble();
    return -1;
}

} // namespace

// Rows inserted in bursts faster than they can be checked, with subscribers present that never
// read (some seeing every row, some of other users whose checks cost time too): a backlog delays
// the changes, and the subscriber that reads gets every one of them.
TEST(RealtimeBacklog, BurstsReachAReadingSubscriberWhole) {
    TestDb db;
    const auto profile = [&db](const TestUser &user, const QByteArray &name) {
        db.query("insert into public.profiles (id, handle, display_name) values ($1, $2, $3)",
                 {user.id.toUtf8(),
                  "rt_" + QByteArray::number(QRandomGenerator::global()->generate64(), 36).left(12), name});
    };
    const TestUser reader = createTestUser(uniqueEmail(u"rt-backlog-reader"_s));
    const TestUser sender = createTestUser(uniqueEmail(u"rt-backlog-sender"_s));
    profile(reader, "reader");
    profile(sender, "sender");
    const QString topic = u"realtime:backlog:"_s + reader.id;
    const QJsonArray changes{insertsInto(u"plimzets"_s, toUser(reader))};

    // Silent subscribers never read their join reply. The test therefore waits, up to 100 × 50 ms,
    // until the channel count shows all 21 new channels before inserting.
    const double channelsBefore = metric("plimzet_realtime_channels");
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) {
        // Half see every row (the reader's own claims); half are other users, each a check of its own
        // (real users with live sessions: a token of nobody is refused at the join).
        const QByteArray token =
            i % 2 == 0 ? reader.accessToken : createTestUser(uniqueEmail(u"rt-backlog-other"_s)).accessToken;
        silent.push_back(silentSubscriber(topic, changes, token));
        ASSERT_GE(silent.back(), 0);
    }
    TestSocket client(u"2.0.0"_s, TestBackend::anonKey());
    const TestFrame joined = client.join(topic, changes, reader.accessToken);
    ASSERT_EQ(joined.payload.value(u"status"), QJsonValue(u"ok"_s)) << joined.raw.toStdString();
    ASSERT_TRUE(client.nextOn(topic, u"system"_s));
    for (int i = 0; i < 100 && metric("plimzet_realtime_channels") < channelsBefore + 21; ++i)
        QThread::msleep(50);
    ASSERT_GE(metric("plimzet_realtime_channels"), channelsBefore + 21);

    // 6 bursts of 500 rows each, made with generate_series, give 3000 expected deliveries.
    constexpr int bursts = 6, rows = 500;
    for (int burst = 0; burst < bursts; ++burst)
        db.query("insert into public.plimzets (from_user, to_user, emoji, settings) "
                 "select $1, $2, '🎉', '{\"intensity\":\"medium\",\"duration\":\"short\"}' "
                 "from generate_series(1, $3::int)",
                 {sender.id.toUtf8(), reader.id.toUtf8(), QByteArray::number(rows)});
    int received = 0;
    double mostBehind = 0; // the server's own count of changes heard and not delivered yet
    // The loop stops once all rows have arrived, or after 15 seconds with no change.
    while (received < bursts * rows && client.nextOn(topic, u"postgres_changes"_s, 15000)) {
        // The backlog metric is sampled every 500 deliveries. The highest sample must be above
        // zero, which shows a backlog formed, and the metric must be back to zero at the end.
        if (++received % 500 == 0)
            mostBehind = std::max(mostBehind, metric("plimzet_realtime_backlog"));
    }
    EXPECT_GT(mostBehind, 0);
    EXPECT_EQ(metric("plimzet_realtime_backlog"), 0);
    // Closing the silent sockets and deleting the reader's rows happens before the final check, so
    // a missed row still leaves nothing behind.
    for (const int fd : silent)
        ::close(fd);
    db.query("delete from public.plimzets where to_user = $1", {reader.id.toUtf8()});
    EXPECT_EQ(received, bursts * rows);
}
