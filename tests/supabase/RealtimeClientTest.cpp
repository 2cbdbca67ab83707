/*
 * Tests RealtimeClient against a FakePhoenixServer running on a loopback WebSocket in the same
 * event loop. Each test joins channels with postgres_changes listeners, then makes the server push
 * inserts, drop or refuse connections, or end channels. It then checks the joins, channel state,
 * token pushes, and whether listener streams deliver events or close. Frames are arrays of join
 * ref, ref, topic, event and payload; the server records each one it receives, and
 * framesWithEvent() filters them by the event at index 3. Coroutines are awaited with awaitTask,
 * and other conditions are polled with eventually().
 */
#include "supabase/realtime/RealtimeClient.h"

#include "Eventually.h"
#include "TestAwait.h"
#include "supabase/realtime/RealtimeError.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

using namespace supabase;

namespace {

// A Phoenix peer speaking vsn 2.0.0 that answers joins like the realtime server, and that a test
// can make drop connections, ignore heartbeats or leaves, refuse or hold back joins, echo wrong
// bindings, or end a channel with phx_error / phx_close.
class FakePhoenixServer : public QObject {
public:
    // When false, heartbeats are recorded but get no reply, so the client's heartbeat check can
    // fail.
    bool answerHeartbeats = true;
    // When false, phx_leave gets no reply, leaving a removeChannel() waiting.
    bool answerLeaves = true;
    // When true, the join reply sets every echoed binding's table to "other", so the bindings no
    // longer match those requested.
    bool echoWrongTable = false;
    // When true, each join is answered with status "error" and a reason; no join ref is recorded
    // and no bindings are echoed.
    bool refuseJoins = false;
    // When true, joins are recorded and queued instead of answered, until releaseJoinReplies().
    bool holdJoinReplies = false;
    // Counts each accepted connection over the server's life, reconnections included; it is never
    // decremented.
    int connections = 0;
    // Every frame received, in order, including those that get no reply.
    QList<QJsonArray> frames;

    FakePhoenixServer() : m_server(QStringLiteral("fake"), QWebSocketServer::NonSecureMode) {
        // Port 0 lets the system choose a free port; endpoint() and restart() read it back with
        // serverPort().
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket *socket = m_server.nextPendingConnection();
            ++connections;
            // Sockets stay in this list after they disconnect; only dropConnections() clears it.
            // Pushes therefore go to every socket kept so far.
            m_sockets.append(socket);
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, socket](const QString &text) { handle(socket, text); });
        });
    }

    QUrl endpoint() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/realtime/v1").arg(m_server.serverPort()));
    }

    // Stops listening for a while (as a restarting server does), then listens on the same port.
    void restart(std::chrono::milliseconds down) {
        // The port is read before close(), after which the server no longer reports it. Listening
        // again on it lets the client's unchanged URL work.
        const quint16 port = m_server.serverPort();
        m_server.close();
        dropConnections();
        // Until this timer fires, each reconnection attempt finds nothing listening and is not
        // counted in connections.
        QTimer::singleShot(down, this, [this, port] { m_server.listen(QHostAddress::LocalHost, port); });
    }

    void dropConnections() {
        for (QWebSocket *socket : std::as_const(m_sockets)) {
            // abort() closes the socket at once, without a close handshake, as a lost network
            // would.
            socket->abort();
        }
        // Clearing the list also makes releaseJoinReplies() skip joins that arrived on these
        // sockets.
        m_sockets.clear();
    }

    void pushInsert(const QString &topic, qint64 id, const QJsonObject &record) {
        // The table is always plimzets, whatever the listener asked for. Delivery must therefore
        // rest on the ids in the payload, as the first test shows by pushing 101 before 100.
        const QJsonObject data{{QStringLiteral("schema"), QStringLiteral("public")},
                               {QStringLiteral("table"), QStringLiteral("plimzets")},
                               {QStringLiteral("type"), QStringLiteral("INSERT")},
                               {QStringLiteral("record"), record}};
        const QJsonObject payload{{QStringLiteral("ids"), QJsonArray{id}}, {QStringLiteral("data"), data}};
        // Both refs are null, as in a server-initiated message rather than a reply.
        const QJsonArray frame{QJsonValue::Null, QJsonValue::Null, topic, QStringLiteral("postgres_changes"),
                               payload};
        for (QWebSocket *socket : std::as_const(m_sockets)) {
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
        }
    }

    // Sends the replies to the joins held back so far.
    void releaseJoinReplies() {
        holdJoinReplies = false;
        // std::exchange takes the held list and leaves it empty. Joins from sockets dropped in the
        // meantime get no reply.
        for (const auto &[socket, frame] : std::exchange(m_heldJoins, {})) {
            if (m_sockets.contains(socket)) {
                answer(socket, frame);
            }
        }
    }

    // A lifecycle event of the topic's latest join, as the server sends when it ends a channel.
    void pushLifecycle(const QString &topic, const QString &event) {
        // Carries the join ref of the topic's last answered join and no ref. A topic never joined
        // gets a null join ref, since QHash::value returns a default QJsonValue.
        const QJsonArray frame{m_joinRefs.value(topic), QJsonValue::Null, topic, event, QJsonObject()};
        for (QWebSocket *socket : std::as_const(m_sockets)) {
            socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
        }
    }

    QList<QJsonArray> framesWithEvent(const QString &event) const {
        QList<QJsonArray> found;
        for (const QJsonArray &frame : frames) {
            // A frame that did not parse as an array gives an empty event here and never matches.
            if (frame.at(3).toString() == event) {
                found.append(frame);
            }
        }
        return found;
    }

private:
    // Every frame is recorded before it is answered or held, so held joins are already visible
    // through framesWithEvent().
    void handle(QWebSocket *socket, const QString &text) {
        const QJsonArray frame = QJsonDocument::fromJson(text.toUtf8()).array();
        frames.append(frame);
        // Only joins are held; heartbeats and leaves are still answered while joins wait.
        if (frame.at(3).toString() == QLatin1String("phx_join") && holdJoinReplies) {
            m_heldJoins.append({socket, frame});
            return;
        }
        answer(socket, frame);
    }

    void answer(QWebSocket *socket, const QJsonArray &frame) {
        const QString event = frame.at(3).toString();
        QJsonObject response;
        QString status = QStringLiteral("ok");
        if (event == QLatin1String("heartbeat")) {
            if (!answerHeartbeats) {
                return;
            }
        } else if (event == QLatin1String("phx_leave")) {
            if (!answerLeaves) {
                return;
            }
        } else if (event == QLatin1String("phx_join") && refuseJoins) {
            status = QStringLiteral("error");
            response.insert(QStringLiteral("reason"), QStringLiteral("Unauthorized: refused for the test"));
        } else if (event == QLatin1String("phx_join")) {
            // Keeps the join's join ref (index 0) per topic, for pushLifecycle().
            m_joinRefs.insert(frame.at(2).toString(), frame.at(0));
            QJsonArray echoed;
            // Ids restart at 100 on every join and follow the order of the requested bindings. Two
            // listeners therefore get 100 and 101, and a re-join gives the same ids again.
            qint64 id = 100;
            const QJsonArray changes = frame.at(4)
                                           .toObject()
                                           .value(QLatin1String("config"))
                                           .toObject()
                                           .value(QLatin1String("postgres_changes"))
                                           .toArray();
            for (const QJsonValue &change : changes) {
                QJsonObject entry = change.toObject();
                entry.insert(QStringLiteral("id"), id++);
                if (echoWrongTable) {
                    entry.insert(QStringLiteral("table"), QStringLiteral("other"));
                }
                echoed.append(entry);
            }
            response.insert(QStringLiteral("postgres_changes"), echoed);
        } else {
            // Other events, such as the access_token push, are recorded but get no reply.
            return;
        }
        const QJsonObject payload{{QStringLiteral("status"), status}, {QStringLiteral("response"), response}};
        // The reply repeats both refs and the topic, so the client can match it to its request.
        const QJsonArray reply{frame.at(0), frame.at(1), frame.at(2), QStringLiteral("phx_reply"), payload};
        socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    }

    QWebSocketServer m_server;
    QList<QWebSocket *> m_sockets;
    // Joins held under holdJoinReplies, each with the socket it arrived on.
    QList<std::pair<QWebSocket *, QJsonArray>> m_heldJoins;
    // Join ref of the latest answered join per topic; refused and held joins do not update it.
    QHash<QString, QJsonValue> m_joinRefs;
};

// A single 50 ms reconnect delay, so dropped connections come back within a test's waits; one test
// relies on several such retries in a row.
RealtimeOptions fastOptions() {
    RealtimeOptions options;
    options.timeout = std::chrono::seconds(5);
    options.reconnectDelays = {std::chrono::milliseconds(50)};
    return options;
}

// Waits up to 5 s for the next event. An empty result means the stream ended; it is thrown so the
// test fails instead of reading a missing event.
PostgresChangeEvent nextChange(const std::shared_ptr<EventStream<PostgresChangeEvent>> &stream) {
    const auto event = awaitTask(stream->next(), std::chrono::seconds(5));
    if (!event) {
        throw std::runtime_error("stream closed");
    }
    return *event;
}

} // namespace

TEST(RealtimeClient, JoinsWithListenersAndRoutesInsertionsByTheServersIds) {
    FakePhoenixServer server;
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), fastOptions());
    client.setAuth(QStringLiteral("user-jwt"));
    // The socket URL swaps http for ws and adds /websocket with the api key and protocol version;
    // the user token set above is not part of it.
    EXPECT_EQ(client.socketUrl().toString(),
              server.endpoint().toString().replace(QLatin1String("http:"), QLatin1String("ws:")) +
                  QStringLiteral("/websocket?apikey=anon-key&vsn=2.0.0"));
    // On the wire the topic gains a "realtime:" prefix, as the join's topic check below shows.
    auto channel = client.channel(QStringLiteral("plimzets:to:u1"));
    auto plimzets = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"),
                                      QStringLiteral("to_user=eq.u1"));
    auto requests = channel->onInsert(QStringLiteral("public"), QStringLiteral("friend_requests"),
                                      QStringLiteral("to_user=eq.u1"));
    awaitTask(channel->subscribe());
    EXPECT_EQ(channel->state(), ChannelState::Joined);

    const QJsonArray join = server.framesWithEvent(QStringLiteral("phx_join")).value(0);
    EXPECT_EQ(join.at(2).toString(), QStringLiteral("realtime:plimzets:to:u1"));
    // For a join, the ref equals the join ref, since the message starts its own join.
    EXPECT_EQ(join.at(0), join.at(1));
    const QJsonObject payload = join.at(4).toObject();
    // A token set before subscribe() travels in the join payload.
    EXPECT_EQ(payload.value(QLatin1String("access_token")).toString(), QStringLiteral("user-jwt"));
    const QJsonArray changes =
        payload.value(QLatin1String("config")).toObject().value(QLatin1String("postgres_changes")).toArray();
    ASSERT_EQ(changes.size(), 2);
    // Each listener becomes one binding of event INSERT with its schema, table and filter, in the
    // order the listeners were added.
    EXPECT_EQ(changes.at(0).toObject(),
              (QJsonObject{{QStringLiteral("event"), QStringLiteral("INSERT")},
                           {QStringLiteral("schema"), QStringLiteral("public")},
                           {QStringLiteral("table"), QStringLiteral("plimzets")},
                           {QStringLiteral("filter"), QStringLiteral("to_user=eq.u1")}}));

    // Ids 100 and 101 were given in the order of the listeners.
    server.pushInsert(channel->topic(), 101, {{QStringLiteral("id"), QStringLiteral("r1")}});
    server.pushInsert(channel->topic(), 100, {{QStringLiteral("id"), QStringLiteral("p1")}});
    // p1 was pushed second, but with id 100, the id of the plimzets binding, so it reaches the
    // plimzets stream; r1 (101) reaches the other.
    EXPECT_EQ(nextChange(plimzets).record.value(QLatin1String("id")).toString(), QStringLiteral("p1"));
    EXPECT_EQ(nextChange(requests).record.value(QLatin1String("id")).toString(), QStringLiteral("r1"));
    // Zero pending shows that r1 was not also queued on the plimzets stream.
    EXPECT_EQ(plimzets->pending(), 0u);

    // A new token reaches the joined channel.
    client.setAuth(QStringLiteral("refreshed-jwt"));
    // The new token goes out as an access_token push on the channel, not as a re-join.
    eventually([&] { return !server.framesWithEvent(QStringLiteral("access_token")).isEmpty(); });
    const auto pushes = server.framesWithEvent(QStringLiteral("access_token"));
    // One setAuth gives exactly one push.
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes[0].at(4).toObject().value(QLatin1String("access_token")).toString(),
              QStringLiteral("refreshed-jwt"));

    // Removal sends one phx_leave and ends the channel's streams, so next() yields no event.
    awaitTask(client.removeChannel(channel));
    EXPECT_EQ(server.framesWithEvent(QStringLiteral("phx_leave")).size(), 1);
    EXPECT_FALSE(awaitTask(plimzets->next(), std::chrono::seconds(5)));
}

TEST(RealtimeClient, RejoinsAfterADroppedConnectionAndKeepsDelivering) {
    FakePhoenixServer server;
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), fastOptions());
    auto channel = client.channel(QStringLiteral("c"));
    auto stream = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"));
    awaitTask(channel->subscribe());

    // The client sees its socket aborted and reconnects after the 50 ms delay.
    server.dropConnections();
    // Both conditions are polled, since the channel's state changes only once the reply to the
    // second join arrives.
    eventually([&] {
        return server.framesWithEvent(QStringLiteral("phx_join")).size() == 2 &&
               channel->state() == ChannelState::Joined;
    });
    // A single reconnection, not a series of attempts.
    EXPECT_EQ(server.connections, 2);
    EXPECT_EQ(channel->state(), ChannelState::Joined);
    // Id 100 is again what the re-join's reply gave the only binding.
    server.pushInsert(channel->topic(), 100, {{QStringLiteral("id"), QStringLiteral("after")}});
    EXPECT_EQ(nextChange(stream).record.value(QLatin1String("id")).toString(), QStringLiteral("after"));
}

TEST(RealtimeClient, UnansweredHeartbeatDropsTheConnectionAndReconnects) {
    FakePhoenixServer server;
    server.answerHeartbeats = false;
    RealtimeOptions options = fastOptions();
    // Heartbeats every 100 ms; as none is answered, the client must drop the connection and reopen
    // it.
    options.heartbeatInterval = std::chrono::milliseconds(100);
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), options);
    auto channel = client.channel(QStringLiteral("c"));
    awaitTask(channel->subscribe());
    // At least two connections, since drops and reconnections repeat while heartbeats stay
    // unanswered.
    eventually([&] { return server.connections >= 2; });
    EXPECT_GE(server.connections, 2);
    EXPECT_GE(server.framesWithEvent(QStringLiteral("heartbeat")).size(), 1);
}

TEST(RealtimeClient, BindingsTheServerDoesNotEchoFailTheSubscription) {
    FakePhoenixServer server;
    // The reply names table "other" for the plimzets binding, so the echoed bindings cannot match
    // and subscribe() must fail.
    server.echoWrongTable = true;
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), fastOptions());
    auto channel = client.channel(QStringLiteral("c"));
    channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"));
    try {
        awaitTask(channel->subscribe());
        ADD_FAILURE() << "no error";
    } catch (const RealtimeError &error) {
        EXPECT_STREQ(error.what(), "mismatch between server and client bindings for postgres changes");
    }
}

TEST(RealtimeClient, KeepsRetryingWhileTheServerIsDownAndRejoinsWhenItIsBack) {
    FakePhoenixServer server;
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), fastOptions());
    auto channel = client.channel(QStringLiteral("c"));
    auto stream = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"));
    awaitTask(channel->subscribe());

    // Several 50 ms retries find nothing listening before the server is back.
    server.restart(std::chrono::milliseconds(400));
    // Exactly two connections: attempts made while nothing listened were never accepted, so they
    // were not counted.
    eventually([&] { return server.connections == 2 && channel->state() == ChannelState::Joined; });
    EXPECT_EQ(server.connections, 2);
    EXPECT_EQ(channel->state(), ChannelState::Joined);
    server.pushInsert(channel->topic(), 100, {{QStringLiteral("id"), QStringLiteral("back")}});
    EXPECT_EQ(nextChange(stream).record.value(QLatin1String("id")).toString(), QStringLiteral("back"));
}

TEST(RealtimeClient, OneChannelPerTopicSoASecondJoinCannotEndTheFirst) {
    FakePhoenixServer server;
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), fastOptions());
    auto first = client.channel(QStringLiteral("c"));
    first->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"));
    awaitTask(first->subscribe());
    // channel() returns the existing channel for a name already in use.
    auto second = client.channel(QStringLiteral("c"));
    EXPECT_EQ(second, first);
    // Subscribing again to a joined channel sends no second join.
    awaitTask(second->subscribe());
    EXPECT_EQ(server.framesWithEvent(QStringLiteral("phx_join")).size(), 1);
    EXPECT_NE(client.channel(QStringLiteral("d")), first);
}

// A server error on a joined channel is followed by a re-join; a server close ends the channel
// and its listener streams, so that the consumer knows nothing more comes.
TEST(RealtimeClient, ServerErrorRejoinsTheChannelAndServerCloseEndsIt) {
    struct Case {
        const char *event;
        qsizetype joinsAfter;
        ChannelState state;
        bool sameChannelForTheName;
        bool streamOpen;
    };
    // On phx_error the client re-joins once on the same connection and keeps the channel and its
    // stream. On phx_close there is no re-join: the channel closes, leaves the client (so the name
    // yields a new channel), and its stream ends.
    const Case cases[] = {
        {"phx_error", 2, ChannelState::Joined, true, true},
        {"phx_close", 1, ChannelState::Closed, false, false},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.event);
        FakePhoenixServer server;
        RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), fastOptions());
        auto channel = client.channel(QStringLiteral("c"));
        auto stream = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"));
        awaitTask(channel->subscribe());

        // Sent with the join ref of the channel's join, so the client can tie the event to that
        // join.
        server.pushLifecycle(channel->topic(), QString::fromLatin1(testCase.event));
        // Several re-join delays (50 ms) pass without a join beyond those expected.
        EXPECT_FALSE(eventually(
            [&] { return server.framesWithEvent(QStringLiteral("phx_join")).size() > testCase.joinsAfter; },
            500));
        EXPECT_EQ(server.framesWithEvent(QStringLiteral("phx_join")).size(), testCase.joinsAfter);
        EXPECT_EQ(channel->state(), testCase.state);
        EXPECT_EQ(client.channel(QStringLiteral("c")) == channel, testCase.sameChannelForTheName);
        // Either event ends only the channel, never the connection.
        EXPECT_EQ(server.connections, 1);
        EXPECT_EQ(!stream->isClosed(), testCase.streamOpen);
    }
}

// A refused join ends the channel with its streams and is not repeated after a reconnection.
TEST(RealtimeClient, ARefusedJoinIsNotRepeatedAfterAReconnection) {
    FakePhoenixServer server;
    server.refuseJoins = true;
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), fastOptions());
    auto channel = client.channel(QStringLiteral("c"));
    auto stream = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"));
    try {
        awaitTask(channel->subscribe());
        ADD_FAILURE() << "no error";
    } catch (const RealtimeError &error) {
        EXPECT_STREQ(error.what(), "Unauthorized: refused for the test");
    }
    // The refusal closes the stream and keeps the server's reason as lastError().
    EXPECT_TRUE(stream->isClosed());
    EXPECT_EQ(channel->lastError(), QStringLiteral("Unauthorized: refused for the test"));
    // After a reconnection, the refused channel must not be joined again; only the first join is
    // ever seen.
    server.dropConnections();
    eventually([&] { return server.connections == 2; });
    ASSERT_EQ(server.connections, 2);
    EXPECT_FALSE(
        eventually([&] { return server.framesWithEvent(QStringLiteral("phx_join")).size() > 1; }, 300));
    EXPECT_EQ(server.framesWithEvent(QStringLiteral("phx_join")).size(), 1);
}

// A re-join after a reconnection that the server refuses (an expired token) ends the streams.
TEST(RealtimeClient, ARefusedRejoinEndsTheStreams) {
    FakePhoenixServer server;
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), fastOptions());
    auto channel = client.channel(QStringLiteral("c"));
    auto stream = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"));
    awaitTask(channel->subscribe());
    // The first join succeeded; only the re-join after the drop is refused.
    server.refuseJoins = true;
    server.dropConnections();
    eventually([&] { return stream->isClosed(); });
    EXPECT_TRUE(stream->isClosed());
    // Errored, whereas a server close in the earlier test leaves the channel Closed.
    EXPECT_EQ(channel->state(), ChannelState::Errored);
}

// A channel removed while its subscribe() waits for the token source never joins: nobody would
// hold what the server then sends.
TEST(RealtimeClient, AChannelRemovedWhileSubscribingNeverJoins) {
    FakePhoenixServer server;
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), fastOptions());
    // The token source takes 100 ms, so subscribe() is still suspended on it when the channel is
    // removed.
    client.setAccessTokenProvider([]() -> QCoro::Task<std::optional<QString>> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(100);
        co_await timer;
        co_return std::optional<QString>(QStringLiteral("token"));
    });
    auto channel = client.channel(QStringLiteral("c"));
    QCoro::Task<void> subscribing = channel->subscribe();
    awaitTask(client.removeChannel(channel));
    try {
        // The pending subscribe() must fail rather than go on to join.
        awaitTask(std::move(subscribing));
        ADD_FAILURE() << "no error";
    } catch (const RealtimeError &error) {
        EXPECT_STREQ(error.what(), "The channel was removed");
    }
    EXPECT_FALSE(
        eventually([&] { return !server.framesWithEvent(QStringLiteral("phx_join")).isEmpty(); }, 300));
}

// Waking up or the network coming back opens the connection at once instead of after the
// back-off; after a sleep an open connection is replaced and the channel joined again.
TEST(RealtimeClient, ReconnectsAtOnceWhenToldInsteadOfWaitingOutTheBackOff) {
    FakePhoenixServer server;
    RealtimeOptions options = fastOptions();
    // With a 60 s delay, any reconnection within the test's waits can only come from
    // reconnectNow() or restartConnection().
    options.reconnectDelays = {std::chrono::seconds(60)};
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), options);
    auto channel = client.channel(QStringLiteral("c"));
    auto stream = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"));
    awaitTask(channel->subscribe());

    server.dropConnections();
    eventually([&] { return !client.isConnected(); });
    ASSERT_FALSE(client.isConnected());
    client.reconnectNow();
    eventually([&] { return server.connections == 2 && channel->state() == ChannelState::Joined; });
    EXPECT_EQ(server.connections, 2);
    EXPECT_EQ(channel->state(), ChannelState::Joined);

    // Replaces a connection that is still open, so a third connection and a third join follow.
    client.restartConnection();
    eventually([&] { return server.connections == 3 && channel->state() == ChannelState::Joined; });
    EXPECT_EQ(server.connections, 3);
    EXPECT_EQ(server.framesWithEvent(QStringLiteral("phx_join")).size(), 3);
    server.pushInsert(channel->topic(), 100, {{QStringLiteral("id"), QStringLiteral("woke")}});
    EXPECT_EQ(nextChange(stream).record.value(QLatin1String("id")).toString(), QStringLiteral("woke"));
}

// The join carries the token source's newest token, also when re-joining after a reconnection;
// a token that changes while the join is on its way is sent as soon as the join succeeds.
TEST(RealtimeClient, JoinsCarryTheNewestTokenAndATokenSetWhileJoiningFollows) {
    FakePhoenixServer server;
    RealtimeClient client(server.endpoint(), QStringLiteral("anon-key"), fastOptions());
    // Shared string read on each call of the provider, so changing it changes what the next join
    // carries.
    auto source = std::make_shared<QString>(QStringLiteral("first"));
    client.setAccessTokenProvider([source]() -> QCoro::Task<std::optional<QString>> {
        // A copy: co_return of a referenced value would move it out.
        const std::optional<QString> token = *source;
        co_return token;
    });
    // Token in the payload of the index-th join the server saw.
    const auto joinToken = [&](qsizetype index) {
        return server.framesWithEvent(QStringLiteral("phx_join"))
            .value(index)
            .at(4)
            .toObject()
            .value(QLatin1String("access_token"))
            .toString();
    };
    auto channel = client.channel(QStringLiteral("c"));
    awaitTask(channel->subscribe());
    EXPECT_EQ(joinToken(0), QStringLiteral("first"));

    *source = QStringLiteral("second");
    // Replies to the coming re-join are held, which keeps the channel in Joining.
    server.holdJoinReplies = true;
    server.dropConnections();
    eventually([&] { return server.framesWithEvent(QStringLiteral("phx_join")).size() == 2; });
    EXPECT_EQ(joinToken(1), QStringLiteral("second"));
    ASSERT_EQ(channel->state(), ChannelState::Joining);

    client.setAuth(QStringLiteral("third"));
    // No access_token push may go out while the join is unanswered.
    EXPECT_TRUE(server.framesWithEvent(QStringLiteral("access_token")).isEmpty());
    // Once the reply arrives, the token set while joining follows as exactly one push.
    server.releaseJoinReplies();
    eventually([&] { return !server.framesWithEvent(QStringLiteral("access_token")).isEmpty(); });
    EXPECT_EQ(channel->state(), ChannelState::Joined);
    const auto pushes = server.framesWithEvent(QStringLiteral("access_token"));
    ASSERT_EQ(pushes.size(), 1);
    EXPECT_EQ(pushes[0].at(4).toObject().value(QLatin1String("access_token")).toString(),
              QStringLiteral("third"));
}

// Destroying the client (as at shutdown) ends a removeChannel() that waits for the server's
// reply to the leave; the removal still closes the listener streams.
TEST(RealtimeClient, DestroyingTheClientEndsAPendingRemoval) {
    FakePhoenixServer server;
    // Leaves get no reply, so removeChannel() keeps waiting for one.
    server.answerLeaves = false;
    RealtimeOptions options = fastOptions();
    // A 20 s timeout, far beyond the 2 s wait below, so the removal can end only through the
    // client's destruction.
    options.timeout = std::chrono::seconds(20);
    auto client = std::make_unique<RealtimeClient>(server.endpoint(), QStringLiteral("anon-key"), options);
    auto channel = client->channel(QStringLiteral("c"));
    auto stream = channel->onInsert(QStringLiteral("public"), QStringLiteral("plimzets"));
    awaitTask(channel->subscribe());

    QCoro::Task<void> removal = client->removeChannel(channel);
    eventually([&] { return !server.framesWithEvent(QStringLiteral("phx_leave")).isEmpty(); });
    // Destroyed while the removal still waits for the leave reply; the removal must then finish
    // within 2 s.
    client.reset();
    awaitTask(std::move(removal), std::chrono::seconds(2));
    // The removal still leaves the channel Closed and its stream ended.
    EXPECT_EQ(channel->state(), ChannelState::Closed);
    EXPECT_FALSE(awaitTask(stream->next(), std::chrono::seconds(1)));
}
