/*
 * Owns everything realtime connections share and the one LISTEN connection that feeds them. start
 * opens the check pool and must get listening; a later loss goes through listenerLost, which drops
 * the connection and starts a one-second timer whose retryListen restarts it after each failed
 * attempt. Notifications are routed by channel: the auth channel to authNotified, every other to
 * the dispatcher. Sockets are direct children of the server, so broadcasts and counts walk
 * findChildren.
 */
#include "RealtimeServer.h"

#include "RealtimeSocket.h"
#include "http/WebSocketConnection.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {
// Size of the pool that join checks, catalog reads and the dispatcher use.
constexpr int checkConnections = 2;
constexpr int retryMs = 1000;
// Where the database announces ended accounts: {"type":"user_deleted","user_id"}.
constexpr char authChannel[] = "plimzet_auth";
} // namespace

// Members initialise in declaration order, which puts m_checks before the catalog and the catalog
// and m_index before the dispatcher that is given them.
RealtimeServer::RealtimeServer(PgPool &pool, const ServerConfig &config, QObject *parent)
    : QObject(parent), m_pool(pool), m_tokens(config.jwtSecret), m_checks(pool.conninfo(), checkConnections),
      m_catalog(m_checks), m_dispatcher(m_checks, m_catalog, m_index) {
    m_retry.setSingleShot(true);
    m_retry.setInterval(retryMs);
    connect(&m_retry, &QTimer::timeout, this, &RealtimeServer::retryListen);
}

RealtimeServer::~RealtimeServer() {
    // Sockets unregister their subscriptions from the index, so they go before it.
    for (RealtimeSocket *socket : findChildren<RealtimeSocket *>(Qt::FindDirectChildrenOnly))
        delete socket;
}

QCoro::Task<void> RealtimeServer::start() {
    co_await m_checks.open();
    // A failure here is thrown to the caller instead of being retried as later losses are.
    const bool listening = co_await listen();
    if (!listening)
        throw std::runtime_error("realtime: could not listen for changes");
}

QCoro::Task<void> RealtimeServer::retryListen() {
    // The server may be deleted while listen is awaited; the guard keeps the timer from being
    // touched afterwards.
    QPointer self(this);
    const bool listening = co_await listen();
    if (self && !listening)
        m_retry.start();
}

QCoro::Task<bool> RealtimeServer::listen() {
    // Parented to the server, so the connection is deleted with it.
    auto *listener = new PgConnection(m_pool.conninfo(), this);
    try {
        co_await listener->open();
        co_await listener->listen(RealtimeCatalog::channel);
        co_await listener->listen(authChannel);
    } catch (const std::exception &) {
        // A half-opened connection is discarded and the caller decides whether to try again.
        listener->deleteLater();
        co_return false;
    }
    // The server is the context object, so these connections end when it does.
    connect(listener, &PgConnection::notified, this,
            [this](const QByteArray &channel, const QByteArray &payload) {
                if (channel == authChannel)
                    authNotified(payload);
                else
                    m_dispatcher.dispatch(payload);
            });
    connect(listener, &PgConnection::lost, this, &RealtimeServer::listenerLost);
    m_listener = listener;
    co_return true;
}

void RealtimeServer::authNotified(const QByteArray &payload) {
    // A payload that is not a JSON object yields an empty object, whose type does not match and is
    // ignored.
    const QJsonObject notification = QJsonDocument::fromJson(payload).object();
    if (notification.value(u"type").toString() != u"user_deleted")
        return;
    const QString userId = notification.value(u"user_id").toString();
    // An empty or non-string user_id is ignored, so no socket is asked to match an empty id.
    if (userId.isEmpty())
        return;
    for (RealtimeSocket *socket : findChildren<RealtimeSocket *>(Qt::FindDirectChildrenOnly))
        socket->userDeleted(userId);
}

void RealtimeServer::goAway() {
    for (RealtimeSocket *socket : findChildren<RealtimeSocket *>(Qt::FindDirectChildrenOnly))
        socket->goAway();
}

int RealtimeServer::connections() const {
    int open = 0;
    for (const RealtimeSocket *socket : findChildren<RealtimeSocket *>(Qt::FindDirectChildrenOnly))
        open += socket->isConnected() ? 1 : 0;
    return open;
}

int RealtimeServer::channels() const {
    int joined = 0;
    for (const RealtimeSocket *socket : findChildren<RealtimeSocket *>(Qt::FindDirectChildrenOnly))
        joined += socket->channels();
    return joined;
}

bool RealtimeServer::isListening() const {
    // m_listener is null between a loss and the next successful listen.
    return m_listener && m_listener->isOpen();
}

void RealtimeServer::listenerLost() {
    if (m_listener)
        m_listener->deleteLater();
    // Cleared before the retry so isListening reports false until a new connection is open.
    m_listener = nullptr;
    m_retry.start();
}

void RealtimeServer::attach(HttpServer &server) {
    server.onWebSocket(
        u"/realtime/v1/websocket"_s, [this](WebSocketConnection *socket, const HttpRequest &upgrade) {
            // The socket is parented to the server and deletes itself when its connection ends.
            new RealtimeSocket(socket, upgrade,
                               RealtimeContext{m_tokens, m_catalog, m_index, m_expiry, m_checks}, this);
        });
}

} // namespace plimzet::server
