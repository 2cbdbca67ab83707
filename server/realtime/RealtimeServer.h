#pragma once

#include "ChangeDispatcher.h"
#include "ExpirySchedule.h"
#include "RealtimeCatalog.h"
#include "ServerConfig.h"
#include "SubscriptionIndex.h"
#include "TokenCache.h"
#include "http/HttpServer.h"
#include "pg/PgPool.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

namespace plimzet::server {

// Phoenix-channel realtime at /realtime/v1/websocket: postgres_changes INSERT subscriptions fed by
// LISTEN/NOTIFY, each change sent only to subscribers whose filter matches and whose row-level
// policies let them read the row. The same listening connection hears of deleted accounts and
// closes their channels.
class RealtimeServer : public QObject {
    Q_OBJECT
public:
    RealtimeServer(PgPool &pool, const ServerConfig &config, QObject *parent = nullptr);
    ~RealtimeServer() override;
    QCoro::Task<void> start(); // opens the listening connection
    void attach(HttpServer &server);
    // Whether changes are being received: the listening connection is open.
    bool isListening() const;
    // Closes every connection with 1001; each goes once its client has answered the close.
    void goAway();
    int connections() const; // still connected
    int channels() const;    // joined channels over all connections
    quint64 deliveries() const { return m_dispatcher.delivered(); }
    qsizetype backlog() const { return m_dispatcher.backlog(); }

private:
    QCoro::Task<bool> listen();      // false when the connection or LISTEN failed
    QCoro::Task<void> retryListen(); // after a lost connection, until listening again
    void listenerLost();
    // A notification on the auth channel: a deleted user's channels are closed on every socket.
    void authNotified(const QByteArray &payload);

    PgPool &m_pool;
    TokenCache m_tokens;
    ExpirySchedule m_expiry;
    // Checks run on connections of their own so that REST traffic never delays a delivery.
    PgPool m_checks;
    RealtimeCatalog m_catalog;
    SubscriptionIndex m_index;
    ChangeDispatcher m_dispatcher;
    PgConnection *m_listener = nullptr;
    QTimer m_retry;
};

} // namespace plimzet::server
