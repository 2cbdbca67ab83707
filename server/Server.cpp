#include "Server.h"

#include "auth/AuthApi.h"
#include "cluster/EmbeddedCluster.h"
#include "cluster/Migrator.h"
#include "functions/FunctionsApi.h"
#include "http/HttpServer.h"
#include "pg/PgPool.h"
#include "realtime/RealtimeServer.h"
#include "rest/RestApi.h"

#include <QJsonObject>
#include <cstdio>
#include <stdexcept>

struct Server::Impl {
    ServerConfig config;
    std::unique_ptr<EmbeddedCluster> cluster;
    Router router;
    std::unique_ptr<PgPool> pool;
    std::unique_ptr<AuthApi> auth;
    std::unique_ptr<RestApi> rest;
    std::unique_ptr<FunctionsApi> functions;
    std::unique_ptr<RealtimeServer> realtime;
    std::unique_ptr<HttpServer> http;
    quint16 port = 0;
};

Server::Server(ServerConfig config, QObject *parent) : QObject(parent), d(std::make_unique<Impl>()) {
    d->config = std::move(config);
}

Server::~Server() {
    stop();
}

quint16 Server::port() const {
    return d->port;
}

QCoro::Task<void> Server::start() {
    QByteArray conninfo = d->config.databaseUrl;
    if (conninfo.isEmpty()) {
        d->cluster = std::make_unique<EmbeddedCluster>(d->config.dataDir);
        co_await d->cluster->start();
        conninfo = d->cluster->conninfo();
    }
    {
        PgConnection connection(conninfo);
        co_await connection.open();
        const QStringList applied = co_await Migrator::applyPending(connection);
        for (const QString &name : applied)
            std::fprintf(stderr, "plimzet-server: applied migration %s\n", qPrintable(name));
    }
    d->pool = std::make_unique<PgPool>(conninfo, d->config.poolSize);
    co_await d->pool->open();

    // A cheap liveness answer that touches nothing else, for scripts waiting on the server.
    d->router.add("GET", QStringLiteral("/health"), [](const HttpRequest &) -> QCoro::Task<HttpResponse> {
        co_return HttpResponse::json(200, QJsonObject{{"status", "ok"}, {"name", "plimzet-server"}});
    });
    d->auth = std::make_unique<AuthApi>(*d->pool, d->config);
    d->rest = std::make_unique<RestApi>(*d->pool, d->config);
    d->functions = std::make_unique<FunctionsApi>(*d->pool, d->config);
    d->auth->registerRoutes(d->router);
    d->rest->registerRoutes(d->router);
    d->functions->registerRoutes(d->router);

    d->http = std::make_unique<HttpServer>(d->router);
    d->http->setMaxBodyBytes(d->config.maxBodyBytes);
    d->realtime = std::make_unique<RealtimeServer>(*d->pool, d->config);
    co_await d->realtime->start();
    d->realtime->attach(*d->http);

    d->port = d->http->listenOn(d->config.listenAddress, d->config.port);
    if (d->port == 0) {
        throw std::runtime_error(QStringLiteral("cannot listen on %1:%2: %3")
                                     .arg(d->config.listenAddress.toString())
                                     .arg(d->config.port)
                                     .arg(d->http->errorString())
                                     .toStdString());
    }
}

void Server::stop() {
    if (d->http)
        d->http->close();
    d->realtime.reset();
    d->http.reset();
    d->functions.reset();
    d->rest.reset();
    d->auth.reset();
    d->pool.reset();
    if (d->cluster)
        d->cluster->stop();
}
