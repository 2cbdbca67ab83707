/*
 * Carries the realtime websocket for every channel it creates. connectSocket opens the socket.
 * handleConnected fetches the token first when there is a token source, then has every channel
 * re-join. handleText decodes each frame and routes it by topic to the held channels and to those
 * still leaving. A drop tells all of them, and while a connection is wanted the backoff timer
 * calls connectSocket again. A heartbeat that goes unanswered until the next tick aborts the
 * connection.
 */
#include "supabase/realtime/RealtimeClient.h"

#include "supabase/Error.h"
#include "supabase/Logging.h"

#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>

namespace supabase {

RealtimeClient::RealtimeClient(QUrl endpoint, QString apiKey, RealtimeOptions options, QObject *parent)
    : ChannelHost(parent), m_endpoint(std::move(endpoint)), m_apiKey(std::move(apiKey)),
      m_options(std::move(options)), m_reconnect(m_options.reconnectDelays, [this] { connectSocket(); }) {
    m_heartbeatTimer.setInterval(m_options.heartbeatInterval);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &RealtimeClient::sendHeartbeat);
}

RealtimeClient::~RealtimeClient() {
    for (const auto &channel : m_channels) {
        channel->closeStreams();
    }
    // A leave still waiting for its reply ends now; removeChannel() notices that this is gone.
    for (const auto &channel : m_leaving) {
        channel->handleSocketClosed(channelKey());
        channel->closeStreams();
    }
    if (m_socket) {
        // The signals are disconnected first, so aborting does not run handleDisconnected on a
        // client being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

// http becomes ws and https becomes wss, while ws and wss are kept. Trailing slashes are trimmed,
// so the path "/realtime/v1//" becomes "/realtime/v1/websocket". The new query holds only apikey
// and vsn and replaces any existing one.
QUrl RealtimeClient::socketUrl() const {
    QUrl url = m_endpoint;
    if (url.scheme() == QLatin1String("http")) {
        url.setScheme(QStringLiteral("ws"));
    } else if (url.scheme() == QLatin1String("https")) {
        url.setScheme(QStringLiteral("wss"));
    }
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + QStringLiteral("/websocket"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("apikey"), m_apiKey);
    query.addQueryItem(QStringLiteral("vsn"), m_options.vsn);
    url.setQuery(query);
    return url;
}

std::shared_ptr<RealtimeChannel> RealtimeClient::channel(const QString &name) {
    // One channel per topic: a second join of the same topic would make the server close the
    // first one.
    const QString topic = QStringLiteral("realtime:") + name;
    for (const auto &existing : m_channels) {
        if (existing->topic() == topic) {
            return existing;
        }
    }
    // The new channel is held here, so incoming frames and socket events reach it.
    auto created = std::make_shared<RealtimeChannel>(this, name);
    m_channels.push_back(created);
    return created;
}

// The channel moves to m_leaving so that its leave reply and any socket close still reach it. A
// channel already forgotten is not in m_channels but still leaves.
QCoro::Task<void> RealtimeClient::removeChannel(std::shared_ptr<RealtimeChannel> channel) {
    if (!channel) {
        co_return;
    }
    QPointer<RealtimeClient> self(this);
    const auto found = std::find(m_channels.begin(), m_channels.end(), channel);
    if (found != m_channels.end()) {
        m_channels.erase(found);
        m_leaving.push_back(channel);
    }
    co_await channel->leave(channelKey());
    channel->closeStreams();
    // The client may have been destroyed during the leave; m_leaving and the socket must not be
    // touched then.
    if (!self) {
        co_return;
    }
    std::erase(m_leaving, channel);
    // The socket closes only when no channel is held or still leaving.
    if (m_channels.empty() && m_leaving.empty()) {
        disconnectSocket();
    }
}

QCoro::Task<void> RealtimeClient::removeAllChannels() {
    QPointer<RealtimeClient> self(this);
    // A copy, because removeChannel erases from m_channels while the loop runs. Channels are
    // removed one after another, not in parallel.
    const auto all = m_channels;
    for (const auto &channel : all) {
        if (!self) {
            co_return;
        }
        co_await removeChannel(channel);
    }
}

void RealtimeClient::forgetChannel(const RealtimeChannel *channel) {
    // The channel is matched by address. A caller's shared_ptr keeps it alive after it is
    // forgotten.
    std::erase_if(m_channels, [channel](const auto &held) { return held.get() == channel; });
}

void RealtimeClient::setAuth(std::optional<QString> accessToken) {
    // An unchanged token pushes nothing. nullopt makes accessToken() fall back to the API key.
    if (accessToken == m_accessToken) {
        return;
    }
    m_accessToken = std::move(accessToken);
    const QString token = this->accessToken();
    for (const auto &channel : m_channels) {
        // Each channel sends the token only if it is joined and its server holds a different one.
        channel->pushAccessToken(channelKey(), token);
    }
}

QString RealtimeClient::accessToken() const {
    return m_accessToken.value_or(m_apiKey);
}

void RealtimeClient::setAccessTokenProvider(AccessTokenProvider provider) {
    m_tokenProvider = std::move(provider);
}

QCoro::Task<void> RealtimeClient::refreshAuth() {
    // Without a token source, the token set through setAuth stays.
    if (!m_tokenProvider) {
        co_return;
    }
    QPointer<RealtimeClient> self(this);
    // A copy: the provider may be replaced while it runs.
    const AccessTokenProvider provider = m_tokenProvider;
    std::optional<QString> token;
    try {
        token = co_await provider();
    } catch (const std::exception &error) {
        // The token set before still serves; the server refuses it if it is no good.
        qCWarning(lcRealtime) << "The token source failed; joins keep the token set before:" << error.what();
        co_return;
    }
    // The client may be gone after the provider's co_await.
    if (self) {
        setAuth(std::move(token));
    }
}

void RealtimeClient::connectSocket() {
    // Set before anything else, so a drop from now on schedules a reconnection and a pending one
    // is cancelled.
    m_wantConnected = true;
    m_reconnect.cancel();
    // The socket is created once and its signals are connected once. restartConnection clears
    // m_socket to get a new one.
    if (!m_socket) {
        m_socket = std::make_unique<QWebSocket>();
        connect(m_socket.get(), &QWebSocket::connected, this, &RealtimeClient::handleConnected);
        connect(m_socket.get(), &QWebSocket::disconnected, this, &RealtimeClient::handleDisconnected);
        connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &RealtimeClient::handleText);
    }
    // Calls made while the socket is connecting or already open do nothing.
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        return;
    }
    m_socket->open(socketUrl());
}

void RealtimeClient::disconnectSocket() {
    // Cleared first, so the disconnect that follows schedules no reconnection.
    m_wantConnected = false;
    m_reconnect.cancel();
    m_heartbeatTimer.stop();
    if (m_socket) {
        m_socket->close();
    }
}

void RealtimeClient::reconnectNow() {
    // Skips the rest of the backoff. It has no effect when the connection is unwanted or already
    // open.
    if (m_wantConnected && !m_open) {
        connectSocket();
    }
}

void RealtimeClient::restartConnection() {
    if (!m_wantConnected) {
        return;
    }
    if (m_socket) {
        // A new socket, so that nothing the old one still reports can touch the new connection.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket.release()->deleteLater();
        // Called directly so that channels and listeners still learn of the drop; it also
        // schedules a reconnection, which the connectSocket below cancels.
        if (m_open) {
            handleDisconnected();
        }
    }
    connectSocket();
}

bool RealtimeClient::isConnected() const {
    return m_open;
}

QString RealtimeClient::makeRef() {
    // Refs count up from "1" across all channels and heartbeats of this client.
    return QString::number(++m_ref);
}

void RealtimeClient::send(const PhoenixMessage &message) {
    // Sent only while the socket is open. Callers that send otherwise lose the message.
    if (m_open) {
        m_socket->sendTextMessage(QString::fromUtf8(message.encode(m_options.vsn)));
    }
}

void RealtimeClient::handleConnected() {
    m_open = true;
    // The counter marks this connection, so that a token fetch that finishes after a drop or a
    // newer connection joins nothing.
    ++m_connection;
    m_reconnect.reset();
    m_pendingHeartbeat.reset();
    m_heartbeatTimer.start();
    if (m_tokenProvider) {
        // Runs the task without waiting for it; the channels join when the token arrives.
        QCoro::connect(authorizeAndJoin(m_connection), this, [] {});
    } else {
        joinChannels();
    }
    emit opened();
}

QCoro::Task<void> RealtimeClient::authorizeAndJoin(quint64 connection) {
    QPointer<RealtimeClient> self(this);
    co_await refreshAuth();
    if (self && m_open && m_connection == connection) {
        joinChannels();
    }
}

void RealtimeClient::joinChannels() {
    // A copy, so that changes to m_channels during the calls do not disturb the loop.
    const auto channels = m_channels;
    for (const auto &channel : channels) {
        channel->handleSocketOpened(channelKey());
    }
}

void RealtimeClient::handleDisconnected() {
    // A failed connection attempt also lands here. It schedules a retry but emits no closed().
    const bool wasOpen = m_open;
    m_open = false;
    m_heartbeatTimer.stop();
    m_pendingHeartbeat.reset();
    // Channels still leaving are told too, so their leave waits end.
    auto channels = m_channels;
    channels.insert(channels.end(), m_leaving.begin(), m_leaving.end());
    for (const auto &channel : channels) {
        channel->handleSocketClosed(channelKey());
    }
    if (m_wantConnected) {
        qCDebug(lcRealtime) << "Connection closed; reconnecting";
        m_reconnect.schedule();
    }
    if (wasOpen) {
        emit closed();
    }
}

void RealtimeClient::handleText(const QString &frame) {
    PhoenixMessage message;
    try {
        message = PhoenixMessage::decode(frame.toUtf8(), m_options.vsn);
    } catch (const Error &error) {
        // A frame that fails to decode with an Error is logged and dropped, and the connection
        // stays up.
        qCWarning(lcRealtime) << "Dropped a frame that is no Phoenix message:" << error.message();
        return;
    }
    if (message.topic == QLatin1String("phoenix")) {
        // Only the reply to the outstanding heartbeat clears it; every other "phoenix" message is
        // ignored.
        if (message.event == QLatin1String("phx_reply") && message.ref == m_pendingHeartbeat) {
            m_pendingHeartbeat.reset();
        }
        return;
    }
    auto channels = m_channels;
    // Channels still leaving also receive messages, so a phx_leave reply reaches them.
    channels.insert(channels.end(), m_leaving.begin(), m_leaving.end());
    for (const auto &channel : channels) {
        if (channel->topic() == message.topic) {
            channel->handleMessage(channelKey(), message);
        }
    }
}

void RealtimeClient::sendHeartbeat() {
    if (!m_open) {
        return;
    }
    if (m_pendingHeartbeat) {
        // The previous heartbeat went unanswered: the connection is dead; drop it and reconnect.
        qCInfo(lcRealtime) << "Heartbeat unanswered: dropping the connection";
        m_pendingHeartbeat.reset();
        // Aborting ends the connection; the disconnected handler then informs the channels and
        // schedules the reconnection.
        m_socket->abort();
        return;
    }
    // The ref is kept so that handleText can match the server's reply to this heartbeat.
    m_pendingHeartbeat = makeRef();
    send(PhoenixMessage{
        std::nullopt, m_pendingHeartbeat, QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}});
}

} // namespace supabase
