/*
 * Runs one channel's join protocol. subscribe() or a reopened socket calls sendJoin; the host
 * routes replies and events to handleMessage, which goes on to handleJoinReply or dispatchChange.
 * m_joinRef ties every reply and lifecycle event to the current join. m_wantJoined decides whether
 * errors and reconnections lead to a re-join. m_joinNotifier wakes a waiting subscribe() and
 * m_leaveNotifier wakes a waiting leave(). Listeners are kept in registration order because the
 * server's echo is checked against them by index.
 */
#include "supabase/realtime/RealtimeChannel.h"

#include "supabase/Version.h"
#include "supabase/realtime/RealtimeError.h"

#include <QJsonArray>
#include <algorithm>

namespace supabase {

// The host must be non-null here, since its options are read at once. The retry callback checks
// its conditions again when it fires, so a retry that fires after a leave, a close, a successful
// join or a disconnection does nothing.
RealtimeChannel::RealtimeChannel(ChannelHost *host, QString name)
    : m_host(host), m_name(std::move(name)), m_rejoin(host->options().reconnectDelays, [this] {
          if (m_wantJoined && m_state == ChannelState::Errored && m_host && m_host->isConnected()) {
              sendJoin();
          }
      }) {
    m_joinTimer.setSingleShot(true);
    // The timer is restarted by every sendJoin. A timeout that arrives after the state has moved
    // on is ignored.
    connect(&m_joinTimer, &QTimer::timeout, this, [this] {
        // No reply to the join: try again after the backoff.
        if (m_state == ChannelState::Joining) {
            setState(ChannelState::Errored);
            scheduleRejoin();
        }
    });
}

RealtimeChannel::~RealtimeChannel() {
    closeStreams();
}

std::shared_ptr<EventStream<PostgresChangeEvent>> RealtimeChannel::onPostgresChanges(const QString &event,
                                                                                     const QString &schema,
                                                                                     const QString &table,
                                                                                     const QString &filter) {
    auto stream = std::make_shared<EventStream<PostgresChangeEvent>>();
    // The id stays empty until a successful join reply fills it. dispatchChange never delivers to
    // a binding that has no id.
    m_bindings.push_back(Binding{event, schema, table, filter, std::nullopt, stream});
    return stream;
}

std::shared_ptr<EventStream<PostgresChangeEvent>>
RealtimeChannel::onInsert(const QString &schema, const QString &table, const QString &filter) {
    return onPostgresChanges(QStringLiteral("INSERT"), schema, table, filter);
}

// A listener added after a join has no id, so this returns false and subscribe() sends a fresh
// join that includes it.
bool RealtimeChannel::joinedWithEveryListener() const {
    return m_state == ChannelState::Joined && std::all_of(m_bindings.begin(), m_bindings.end(),
                                                          [](const Binding &binding) { return binding.id; });
}

QCoro::Task<void> RealtimeChannel::subscribe() {
    if (!m_host) {
        throw RealtimeError(QStringLiteral("The realtime client is gone"));
    }
    if (joinedWithEveryListener()) {
        co_return;
    }
    // The join carries the newest token: wait for the client's token source first.
    QPointer<RealtimeChannel> self(this);
    co_await m_host->refreshAuth();
    if (!self || !m_host) {
        throw RealtimeError(QStringLiteral("The realtime client is gone"));
    }
    // Removed while the token was fetched: a join now would leave a channel nobody holds.
    if (m_removed) {
        throw RealtimeError(QStringLiteral("The channel was removed"));
    }
    if (joinedWithEveryListener()) {
        co_return;
    }
    // Set before the join is sent, so reconnections and phx_error retries also join again from now
    // on.
    m_wantJoined = true;
    const auto timeout = m_host->options().timeout;
    if (m_host->isConnected()) {
        sendJoin();
    } else {
        // The client joins every wanted channel once the socket is open.
        m_host->connectSocket();
    }
    // On a timeout the channel itself is not reset. The join timer, if it was started, moves it to
    // Errored and the backoff retries the join.
    const bool replied = co_await m_joinNotifier.wait(timeout);
    if (!replied) {
        throw RealtimeError(QStringLiteral("Timed out joining channel ") + topic());
    }
    // A notify without Joined means the join was refused, the echo did not match, or the server
    // closed the channel; m_joinError says which.
    if (m_state != ChannelState::Joined) {
        throw RealtimeError(m_joinError);
    }
}

// The token comes from m_joinToken, which sendJoin sets before building this payload. Table and
// filter are left out when they are empty, and broadcast and presence are always disabled.
QJsonObject RealtimeChannel::joinPayload() const {
    QJsonArray changes;
    for (const Binding &binding : m_bindings) {
        QJsonObject entry{{QStringLiteral("event"), binding.event},
                          {QStringLiteral("schema"), binding.schema}};
        if (!binding.table.isEmpty()) {
            entry.insert(QStringLiteral("table"), binding.table);
        }
        if (!binding.filter.isEmpty()) {
            entry.insert(QStringLiteral("filter"), binding.filter);
        }
        changes.append(entry);
    }
    const QJsonObject config{{QStringLiteral("broadcast"),
                              QJsonObject{{QStringLiteral("ack"), false}, {QStringLiteral("self"), false}}},
                             {QStringLiteral("presence"), QJsonObject{{QStringLiteral("key"), QString()},
                                                                      {QStringLiteral("enabled"), false}}},
                             {QStringLiteral("postgres_changes"), changes},
                             {QStringLiteral("private"), false}};
    return {{QStringLiteral("config"), config},
            {QStringLiteral("access_token"), m_joinToken},
            {QStringLiteral("version"), QString::fromLatin1(kClientInfo)}};
}

void RealtimeChannel::sendJoin() {
    if (!m_host) {
        return;
    }
    // A new ref for each join, used as both ref and join_ref. Replies and phx_error or phx_close
    // messages that carry an older ref are then ignored.
    m_joinRef = m_host->makeRef();
    m_joinToken = m_host->accessToken();
    // The server's token is unknown until this join succeeds. handleJoinReply then sets it to the
    // token the join carried.
    m_serverToken.reset();
    m_joinError.clear();
    // A pending retry is cancelled so that it cannot send a second, overlapping join.
    m_rejoin.cancel();
    m_joinTimer.start(m_host->options().timeout);
    setState(ChannelState::Joining);
    m_host->send(PhoenixMessage{m_joinRef, m_joinRef, topic(), QStringLiteral("phx_join"), joinPayload()});
}

void RealtimeChannel::setState(ChannelState state) {
    // stateChanged is emitted only on a real change, so calling this twice with the same state
    // emits once.
    if (m_state != state) {
        m_state = state;
        emit stateChanged(state);
    }
}

void RealtimeChannel::handleMessage(ChannelKey, const PhoenixMessage &message) {
    if (message.event == QLatin1String("phx_reply")) {
        // A join reply counts only while Joining and for the current join ref. Replies to other
        // messages, such as access_token pushes, fall through and are ignored.
        if (m_state == ChannelState::Joining && message.ref == m_joinRef) {
            handleJoinReply(message.payload);
        } else if (m_leaveRef && message.ref == m_leaveRef) {
            m_leaveNotifier.notifyAll();
            emit leaveReplied();
        }
    } else if (message.event == QLatin1String("postgres_changes")) {
        dispatchChange(message.payload);
    } else if (message.event == QLatin1String("phx_error") || message.event == QLatin1String("phx_close")) {
        // Lifecycle events of an earlier join are stale.
        if (message.joinRef && message.joinRef != m_joinRef) {
            return;
        }
        // While leaving, an error or close from the server also ends the leave wait.
        if (m_state == ChannelState::Leaving) {
            m_leaveNotifier.notifyAll();
            emit leaveReplied();
            return;
        }
        // Only a join still waiting for its reply has a subscribe() that this close must wake.
        const bool wasJoining = m_state == ChannelState::Joining;
        m_joinTimer.stop();
        if (message.event == QLatin1String("phx_close")) {
            // The server ended the channel: it stays closed (no re-join), and the client forgets
            // it so that its name gives a new channel.
            m_wantJoined = false;
            m_rejoin.cancel();
            m_joinError = QStringLiteral("The server closed channel ") + topic();
            setState(ChannelState::Closed);
            if (wasJoining) {
                m_joinNotifier.notifyAll();
            }
            if (m_host) {
                m_host->forgetChannel(this);
            }
            // The listeners learn that nothing more comes on this channel: whoever wants the
            // subscription back makes a new one.
            closeStreams();
            return;
        }
        // On phx_error the listeners and m_wantJoined are kept, so the channel joins again after
        // the backoff.
        setState(ChannelState::Errored);
        scheduleRejoin();
    }
}

void RealtimeChannel::scheduleRejoin() {
    // Nothing is scheduled while disconnected. The reopened socket re-joins through
    // handleSocketOpened instead.
    if (m_wantJoined && m_host && m_host->isConnected()) {
        m_rejoin.schedule();
    }
}

void RealtimeChannel::handleJoinReply(const QJsonObject &payload) {
    const QJsonObject response = payload.value(QLatin1String("response")).toObject();
    // Any status other than "ok" counts as a refusal. Without a "reason" the default message is
    // used.
    if (payload.value(QLatin1String("status")).toString() != QLatin1String("ok")) {
        m_joinError =
            response.value(QLatin1String("reason")).toString(QStringLiteral("The channel join was refused"));
        // A refused join is not retried, not even after a reconnection.
        m_wantJoined = false;
        m_joinTimer.stop();
        setState(ChannelState::Errored);
        m_joinNotifier.notifyAll();
        emit joinReplied();
        // A refusal ends the channel for good, so its consumers see their streams end.
        closeStreams();
        return;
    }
    // The server must echo every listener, in order, with its subscription id.
    const QJsonArray echoed = response.value(QLatin1String("postgres_changes")).toArray();
    // A missing key in an echoed entry reads as an empty string, so it matches a binding with an
    // empty table or filter. Sizes must match before any entry is compared.
    bool matches = echoed.size() == static_cast<qsizetype>(m_bindings.size());
    for (qsizetype i = 0; matches && i < echoed.size(); ++i) {
        const QJsonObject entry = echoed.at(i).toObject();
        const Binding &binding = m_bindings[static_cast<std::size_t>(i)];
        matches = entry.value(QLatin1String("event")).toString() == binding.event &&
                  entry.value(QLatin1String("schema")).toString() == binding.schema &&
                  entry.value(QLatin1String("table")).toString() == binding.table &&
                  entry.value(QLatin1String("filter")).toString() == binding.filter;
    }
    if (!matches) {
        m_joinError = QStringLiteral("mismatch between server and client bindings for postgres changes");
        m_wantJoined = false;
        m_joinTimer.stop();
        setState(ChannelState::Errored);
        if (m_host) {
            // A leave under the current join ref asks the server to stop sending for a join whose
            // events could not be routed.
            m_host->send(
                PhoenixMessage{m_joinRef, m_host->makeRef(), topic(), QStringLiteral("phx_leave"), {}});
        }
        m_joinNotifier.notifyAll();
        emit joinReplied();
        closeStreams();
        return;
    }
    for (qsizetype i = 0; i < echoed.size(); ++i) {
        // Ids are assigned by index, which is valid because the loop above checked the order. A
        // missing id reads as 0, which still counts as an assigned id.
        m_bindings[static_cast<std::size_t>(i)].id =
            echoed.at(i).toObject().value(QLatin1String("id")).toInteger();
    }
    m_joinTimer.stop();
    m_rejoin.reset();
    // The server now holds the join token. sendAccessToken below sends the current token only if
    // it differs, such as one set while the join was under way.
    m_serverToken = m_joinToken;
    setState(ChannelState::Joined);
    m_joinNotifier.notifyAll();
    emit joinReplied();
    // The token may have changed while the join was on its way.
    if (m_host) {
        sendAccessToken(m_host->accessToken());
    }
}

// Builds the event once and delivers it to every binding whose id appears in "ids" and whose event
// matches. For example, with ids [12, 15], a "*" binding with id 15 receives any change, and a
// "DELETE" binding with id 12 receives only deletes.
void RealtimeChannel::dispatchChange(const QJsonObject &payload) {
    const QJsonObject data = payload.value(QLatin1String("data")).toObject();
    PostgresChangeEvent event;
    event.schema = data.value(QLatin1String("schema")).toString();
    event.table = data.value(QLatin1String("table")).toString();
    event.type = data.value(QLatin1String("type")).toString();
    event.commitTimestamp = data.value(QLatin1String("commit_timestamp")).toString();
    event.record = data.value(QLatin1String("record")).toObject();
    event.oldRecord = data.value(QLatin1String("old_record")).toObject();
    event.columns = data.value(QLatin1String("columns")).toArray();
    event.errors = data.value(QLatin1String("errors"));
    const QJsonArray ids = payload.value(QLatin1String("ids")).toArray();
    for (const Binding &binding : m_bindings) {
        const bool idMatches = binding.id && std::any_of(ids.begin(), ids.end(), [&](const QJsonValue &id) {
                                   return id.toInteger() == *binding.id;
                               });
        const bool eventMatches = binding.event == QLatin1String("*") || binding.event == event.type;
        if (idMatches && eventMatches) {
            binding.stream->push(event);
        }
    }
}

void RealtimeChannel::handleSocketOpened(ChannelKey) {
    // The backoff starts over on each new connection. Only a wanted channel joins again, and it
    // reuses the same listeners and streams.
    m_rejoin.reset();
    if (m_wantJoined) {
        sendJoin();
    }
}

void RealtimeChannel::handleSocketClosed(ChannelKey) {
    m_joinTimer.stop();
    m_rejoin.cancel();
    // The server of a new connection holds no token for this channel until the next join succeeds.
    m_serverToken.reset();
    if (m_state == ChannelState::Leaving) {
        m_leaveNotifier.notifyAll();
        emit leaveReplied();
    }
    // A channel that is still wanted becomes Errored, which the next socket open turns into a
    // re-join. A Closed channel stays Closed.
    if (m_state != ChannelState::Closed) {
        setState(m_wantJoined ? ChannelState::Errored : ChannelState::Closed);
    }
}

void RealtimeChannel::pushAccessToken(ChannelKey, const QString &token) {
    sendAccessToken(token);
}

void RealtimeChannel::sendAccessToken(const QString &token) {
    // Nothing is sent unless joined, and a token equal to the one the server holds is skipped.
    // During a join, handleJoinReply sends the newest token once the join is ok.
    if (m_state == ChannelState::Joined && m_host && token != m_serverToken) {
        m_serverToken = token;
        m_host->send(PhoenixMessage{m_joinRef, m_host->makeRef(), topic(), QStringLiteral("access_token"),
                                    QJsonObject{{QStringLiteral("access_token"), token}}});
    }
}

QCoro::Task<void> RealtimeChannel::leave(ChannelKey) {
    // Set first, so a subscribe() still waiting on its token refresh throws instead of joining.
    m_removed = true;
    m_wantJoined = false;
    m_joinTimer.stop();
    m_rejoin.cancel();
    // phx_leave is sent only over an open connection and for a channel that is joined or joining.
    // Otherwise the channel closes at once.
    if (m_host && m_host->isConnected() &&
        (m_state == ChannelState::Joined || m_state == ChannelState::Joining)) {
        m_leaveRef = m_host->makeRef();
        setState(ChannelState::Leaving);
        m_host->send(PhoenixMessage{m_joinRef, m_leaveRef, topic(), QStringLiteral("phx_leave"), {}});
        // The wait result is not checked: a reply, a socket close and a timeout all lead to
        // Closed.
        co_await m_leaveNotifier.wait(m_host->options().timeout);
    }
    m_leaveRef.reset();
    setState(ChannelState::Closed);
}

void RealtimeChannel::closeStreams() {
    // Every listener stream is closed, whatever the channel's state.
    for (const Binding &binding : m_bindings) {
        binding.stream->close();
    }
}

} // namespace supabase
