/*
 * Talks to the realtime WebSocket endpoint in the vsn 2.0.0 array protocol, where each frame is
 * [join_ref, ref, topic, event, payload]. RawSocket opens the socket with the anon key in the URL
 * and records every incoming text frame. Its replyTo finds the phx_reply whose ref matches,
 * running the event loop until that reply arrives. Tests send junk, refused joins or too many
 * joins, then a phoenix heartbeat whose reply shows the same connection still works.
 */
#include "Hostile.h"
#include "TestBackend.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace Hostile;

namespace {

// A vsn 2.0.0 socket that keeps every text frame it receives, decoded as arrays.
class RawSocket {
public:
    // Blocks in a local event loop until the socket connects, disconnects or three seconds pass.
    // Because any of the three ends the wait, each test checks isOpen before using the socket.
    RawSocket() {
        QUrl url(TestBackend::url());
        url.setScheme("ws");
        url.setPath("/realtime/v1/websocket");
        url.setQuery(QUrlQuery{{"apikey", QString::fromUtf8(TestBackend::anonKey())}, {"vsn", "2.0.0"}});
        // Connected before open, so no frame can arrive unrecorded. A frame that is not a JSON
        // array is stored as an empty array, which never matches a ref.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            frames.append(QJsonDocument::fromJson(text.toUtf8()).array());
        });
        QEventLoop loop;
        QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        socket.open(url);
        loop.exec();
    }

    bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }
    void send(const QJsonArray &frame) {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }

    // The reply with this ref, waiting up to three seconds; empty when none came.
    QJsonArray replyTo(const QString &ref) {
        // The loop wakes on any incoming frame, on a disconnect or at the deadline. After each
        // wake every stored frame is scanned again, so a reply that arrived before this call is
        // found at once. If a ref was used twice, the earliest reply is returned.
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        deadline.start(3000);
        while (true) {
            for (const QJsonArray &frame : std::as_const(frames))
                if (frame.at(1).toString() == ref && frame.at(3).toString() == "phx_reply")
                    return frame;
            // This check comes after the scan, so a reply carried by the last frame before the
            // timeout or the close is still returned.
            if (!deadline.isActive() || !isOpen())
                return {};
            loop.exec();
        }
    }

    QWebSocket socket;
    // Grows for the socket's whole lifetime and is never cleared, so refs must be unique within
    // one RawSocket for replyTo to return the right answer.
    QList<QJsonArray> frames;
};

// Builds one postgres_changes entry for INSERTs on a public table. Only an undefined filter leaves
// the key out. The {} the cases pass converts to a default QJsonValue, which is null, so those
// entries carry "filter": null.
QJsonObject changes(const QJsonValue &table, const QJsonValue &filter) {
    QJsonObject entry{{"event", "INSERT"}, {"schema", "public"}, {"table", table}};
    if (!filter.isUndefined())
        entry.insert("filter", filter);
    return entry;
}

// Frames that are not messages are ignored, and the socket goes on answering on the same connection.
TEST(RealtimeRobustness, GarbageFramesLeaveTheSocketWorking) {
    // The texts cover an empty frame, non-JSON, arrays that are too short, wrong types in every
    // slot, 100000 levels of nesting, a truncated join and events on a topic never joined. The
    // binary frames go to a protocol spoken in text.
    RawSocket client;
    ASSERT_TRUE(client.isOpen());
    for (const QString &text : {
             QString(),
             QStringLiteral("not json"),
             QStringLiteral("[1,2]"),
             QStringLiteral("{}"),
             QStringLiteral("[null,null,null,null,null]"),
             QStringLiteral("[1,2,3,4,5]"),
             QStringLiteral("[\"1\",\"1\",\"phoenix\",\"heartbeat\",\"not an object\"]"),
             QStringLiteral("{\"topic\":[],\"event\":{},\"payload\":7}"),
             QString("[").repeated(100000) + QString("]").repeated(100000),
             QStringLiteral("[\"1\",\"1\",\"realtime:x\",\"phx_join\",") + QString("[").repeated(5000),
             QStringLiteral("[\"1\",\"2\",\"realtime:never-joined\",\"access_token\",{\"access_token\":5}]"),
             QStringLiteral("[\"1\",\"3\",\"realtime:never-joined\",\"phx_leave\",{}]"),
             QString(QChar(0)) + QStringLiteral("\xff\xfe"),
         })
        client.socket.sendTextMessage(text);
    for (const QByteArray &binary : {
             QByteArray("\x03\xff\xff\xff\xff\xff\x01", 7),
             QByteArray("\x04\x01\x01\x09\x04\x00\x01"
                        "12realtime:achat{}",
                        26),
             QByteArray(70000, '\x00'),
             QByteArray("{\"not\":\"text\"}"),
         })
        client.socket.sendBinaryMessage(binary);
    // A null join_ref on the phoenix topic makes this a heartbeat. An ok reply is the proof that
    // nothing sent above broke the connection.
    client.send({QJsonValue::Null, "hb", "phoenix", "heartbeat", QJsonObject{}});
    const QJsonArray reply = client.replyTo("hb");
    ASSERT_FALSE(reply.isEmpty());
    EXPECT_EQ(reply[4]["status"].toString(), "ok");
    EXPECT_TRUE(serverAnswers());
}

// Joins that cannot be served get an error reply with a reason; the socket stays usable.
TEST(RealtimeRobustness, JoinsWithBadTopicsAndFiltersAreRefused) {
    // Every case carries a valid access token for a real user, so a refusal can only come from the
    // topic or the postgres_changes config.
    const Person alice = person("rtr");
    const QString token = QString::fromUtf8(alice.user.accessToken);
    const struct {
        const char *what;
        QJsonValue topic;
        QJsonValue postgresChanges;
    } cases[] = {
        {"an empty topic", "", QJsonArray{}},
        {"a topic without a name", "realtime:", QJsonArray{}},
        {"a topic of another namespace", "phoenix:x", QJsonArray{}},
        {"changes that are not a list", "realtime:a", "INSERT"},
        {"an entry that is not an object", "realtime:a", QJsonArray{"plimzets"}},
        {"an unknown table", "realtime:a", QJsonArray{changes("no_such_table", {})}},
        {"a table name with an injection", "realtime:a",
         QJsonArray{changes("plimzets\"; drop table public.plimzets; --", {})}},
        {"a table of another schema", "realtime:a",
         QJsonArray{QJsonObject{{"event", "INSERT"}, {"schema", "auth"}, {"table", "users"}}}},
        {"a filter without an operator", "realtime:a", QJsonArray{changes("plimzets", "to_user")}},
        {"an unknown operator", "realtime:a", QJsonArray{changes("plimzets", "to_user=zz.1")}},
        {"an unknown column", "realtime:a", QJsonArray{changes("plimzets", "nope=eq.1")}},
        {"an invalid UUID", "realtime:a", QJsonArray{changes("plimzets", "to_user=eq.not-a-uuid")}},
        {"an unclosed in-list", "realtime:a", QJsonArray{changes("plimzets", "to_user=in.(")}},
        {"an injection in the value", "realtime:a",
         QJsonArray{changes("plimzets", "to_user=eq.x' or true --")}},
    };
    RawSocket client;
    ASSERT_TRUE(client.isOpen());
    // Each join gets the next number as both join_ref and ref. That way every reply is matched to
    // its own case, even though earlier replies stay stored.
    int ref = 0;
    for (const auto &c : cases) {
        const QString joinRef = QString::number(++ref);
        const QJsonObject config{{"broadcast", QJsonObject{{"ack", false}, {"self", false}}},
                                 {"presence", QJsonObject{{"key", ""}, {"enabled", false}}},
                                 {"postgres_changes", c.postgresChanges},
                                 {"private", false}};
        client.send({joinRef, joinRef, c.topic, "phx_join",
                     QJsonObject{{"config", config}, {"access_token", token}}});
        const QJsonArray reply = client.replyTo(joinRef);
        ASSERT_FALSE(reply.isEmpty()) << c.what;
        EXPECT_EQ(reply[4]["status"].toString(), "error") << c.what;
        EXPECT_FALSE(reply[4]["response"]["reason"].toString().isEmpty()) << c.what;
    }
    client.send({QJsonValue::Null, "hb", "phoenix", "heartbeat", QJsonObject{}});
    EXPECT_FALSE(client.replyTo("hb").isEmpty());
    // Two cases named this table inside an injection. Its existence shows the table name was never
    // run as SQL.
    EXPECT_TRUE(tableExists("plimzets"));
    EXPECT_TRUE(serverAnswers());
}

// One socket joins a bounded number of channels; beyond it joins are refused and the socket, with
// its channels, keeps working.
TEST(RealtimeRobustness, ChannelsPerSocketAreBounded) {
    RawSocket client;
    ASSERT_TRUE(client.isOpen());
    QJsonArray last;
    int joined = 0;
    // Tries up to 150 joins, each on a fresh topic, and stops at the first reply that is not ok,
    // leaving that refusal in last. The expectations require exactly 100 joins to succeed and the
    // 101st to be refused with that reason.
    for (int i = 1; i <= 150; ++i) {
        const QString ref = QString::number(i);
        client.send({ref, ref, "realtime:many-" + ref, "phx_join", QJsonObject{{"config", QJsonObject{}}}});
        last = client.replyTo(ref);
        ASSERT_FALSE(last.isEmpty()) << i;
        if (last.at(4)["status"].toString() != "ok")
            break;
        ++joined;
    }
    EXPECT_EQ(joined, 100);
    EXPECT_EQ(last.at(4)["response"]["reason"].toString(), "ChannelRateLimitReached: Too many channels");
    // Joining a channel again does not count twice.
    client.send({"again", "again", "realtime:many-1", "phx_join", QJsonObject{{"config", QJsonObject{}}}});
    // Joining an already joined topic at the limit still answers ok, so the bound counts topics,
    // not join messages.
    EXPECT_EQ(client.replyTo("again").at(4)["status"].toString(), "ok");
    client.send({QJsonValue::Null, "hb", "phoenix", "heartbeat", QJsonObject{}});
    EXPECT_FALSE(client.replyTo("hb").isEmpty());
}

// A join's access token must be one the server signed, unexpired, naming an API role.
TEST(RealtimeRobustness, JoinsWithTokensThatAreNotHonoured) {
    const Person alice = person("rtt");
    RawSocket client;
    ASSERT_TRUE(client.isOpen());
    int ref = 100;
    // Each bad token travels in the join payload, while the socket itself stays open on the anon
    // key from its URL. A refused join must leave the socket open, which the isOpen check after
    // the loop confirms.
    for (const BadToken &bad : badTokens(alice.user)) {
        if (bad.token.isEmpty())
            continue; // without one the join runs as the socket's key
        const QString joinRef = QString::number(++ref);
        const QJsonObject config{
            {"postgres_changes", QJsonArray{changes("plimzets", "to_user=eq." + alice.user.id)}},
            {"private", false}};
        client.send({joinRef, joinRef, "realtime:robust", "phx_join",
                     QJsonObject{{"config", config}, {"access_token", QString::fromUtf8(bad.token)}}});
        const QJsonArray reply = client.replyTo(joinRef);
        ASSERT_FALSE(reply.isEmpty()) << bad.what;
        EXPECT_EQ(reply[4]["status"].toString(), "error")
            << bad.what << ": " << QJsonDocument(reply).toJson().constData();
    }
    EXPECT_TRUE(client.isOpen());

    // A far-future expiry is honoured, and the channel is not closed as expired.
    QJsonObject claims{{"sub", alice.user.id}, {"role", "authenticated"}, {"exp", 1e300}};
    // An exp of 1e300 is far beyond any 64-bit count of seconds, yet the join must answer ok. The
    // phx_leave that follows reuses the channel's join_ref with a ref of its own.
    client.send(
        {"far", "far", "realtime:far", "phx_join",
         QJsonObject{{"config", QJsonObject{}}, {"access_token", QString::fromUtf8(signTestToken(claims))}}});
    EXPECT_EQ(client.replyTo("far").at(4)["status"].toString(), "ok");
    client.send({"far", "leave", "realtime:far", "phx_leave", QJsonObject{}});
    EXPECT_EQ(client.replyTo("leave").at(4)["status"].toString(), "ok"); // still joined
    EXPECT_TRUE(serverAnswers());
}

} // namespace
