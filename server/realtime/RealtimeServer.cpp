#include "RealtimeServer.h"

RealtimeServer::RealtimeServer(PgPool &, const ServerConfig &, QObject *parent) : QObject(parent) {}

QCoro::Task<void> RealtimeServer::start() { co_return; }

void RealtimeServer::attach(HttpServer &) {}
