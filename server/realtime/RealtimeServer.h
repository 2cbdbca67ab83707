#pragma once

#include "ServerConfig.h"
#include "http/HttpServer.h"
#include "pg/PgPool.h"

#include <QCoroTask>
#include <QObject>

// Phoenix-channel realtime at /realtime/v1/websocket: postgres_changes INSERT subscriptions fed by
// LISTEN/NOTIFY, each change sent only to subscribers whose filter matches and whose row-level
// policies let them read the row.
class RealtimeServer : public QObject {
    Q_OBJECT
public:
    RealtimeServer(PgPool &pool, const ServerConfig &config, QObject *parent = nullptr);
    QCoro::Task<void> start();      // opens the listening connection
    void attach(HttpServer &server);
};
