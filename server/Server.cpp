/*
 * Assembles and runs the backend. start() brings up the database, migrations, pool and services,
 * then the HTTP server and realtime, hooks up metrics and only then listens. Impl owns every
 * component; stop() tears them down in dependency order, and drain() first lets traffic finish.
 * The metrics callbacks read through Impl and report zero once stop() has reset the components.
 */
#include "Server.h"

#include "Logging.h"
#include "OpenFileLimit.h"
#include "auth/AuthApi.h"
#include "cluster/EmbeddedCluster.h"
#include "cluster/Migrator.h"
#include "functions/FunctionsApi.h"
#include "http/HttpServer.h"
#include "metrics/AccessLog.h"
#include "metrics/Metrics.h"
#include "pg/PgPool.h"
#include "realtime/RealtimeServer.h"
#include "rest/RestApi.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QPointer>
#include <stdexcept>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

// Every pointer here is created by start(), so before it and after stop() they are null; the
// metrics callbacks and readiness() test for that.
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
    Metrics metrics;
    quint16 port = 0;
};

Server::Server(ServerConfig config, QObject *parent) : QObject(parent), m_impl(std::make_unique<Impl>()) {
    m_impl->config = std::move(config);
}

// Dropping a Server without drain() still closes the listener, releases the pool and stops an
// embedded cluster.
Server::~Server() {
    stop();
}

quint16 Server::port() const {
    return m_impl->port;
}

QCoro::Task<void> Server::start() {
    // Raised first so that the connection cap below is computed from the soft limit actually in
    // force.
    const qint64 fileLimit = OpenFileLimit::raiseToHard();
    QByteArray conninfo = m_impl->config.databaseUrl;
    // An empty --db-url means the server runs its own cluster under dataDir and takes its conninfo
    // from it.
    if (conninfo.isEmpty()) {
        m_impl->cluster = std::make_unique<EmbeddedCluster>(m_impl->config.dataDir);
        co_await m_impl->cluster->start();
        conninfo = m_impl->cluster->conninfo();
    }
    {
        // Migrations run on a connection of their own, scoped so it is destroyed before the pool
        // opens; pool connections then only see the migrated schema.
        PgConnection connection(conninfo);
        co_await connection.open();
        const QStringList applied = co_await Migrator::applyPending(connection);
        for (const QString &name : applied)
            qCInfo(lcCluster, "applied migration %s", qPrintable(name));
    }
    m_impl->pool = std::make_unique<PgPool>(conninfo, m_impl->config.poolSize);
    co_await m_impl->pool->open();

    // Liveness: the process serves; a cheap answer that touches nothing else, for scripts waiting
    // on the server. Readiness: it can also do its work, the database answers and realtime hears
    // changes; 503 while either is out (a restarting database, say).
    m_impl->router.add("GET", u"/health"_s, [](const HttpRequest &) -> QCoro::Task<HttpResponse> {
        co_return HttpResponse::json(200, QJsonObject{{"status", "ok"}, {"name", "plimzet-server"}});
    });
    // Captures this because readiness needs the pool and realtime state held in Impl.
    m_impl->router.add("GET", u"/health/ready"_s,
                       [this](const HttpRequest &) -> QCoro::Task<HttpResponse> { return readiness(); });
    m_impl->auth = std::make_unique<AuthApi>(*m_impl->pool, m_impl->config);
    m_impl->rest = std::make_unique<RestApi>(*m_impl->pool, m_impl->config);
    m_impl->functions = std::make_unique<FunctionsApi>(*m_impl->pool, m_impl->config);
    m_impl->auth->registerRoutes(m_impl->router);
    m_impl->rest->registerRoutes(m_impl->router);
    m_impl->functions->registerRoutes(m_impl->router);

    m_impl->http = std::make_unique<HttpServer>(m_impl->router);
    m_impl->http->setMaxBodyBytes(m_impl->config.maxBodyBytes);
    HttpServer::Limits limits;
    // Example: a limit of 65536 with a pool of 8 gives a margin of 1024 + 64 + 8 = 1096, so 64440
    // connections; a limit of 1024 gives 102 + 64 + 8 = 174, so 850.
    limits.maxConnections = OpenFileLimit::connectionCap(fileLimit, m_impl->config.poolSize);
    m_impl->http->setLimits(limits);
    m_impl->realtime = std::make_unique<RealtimeServer>(*m_impl->pool, m_impl->config);
    // Realtime is started and attached before listenOn, so no client can connect before it hears
    // database changes.
    co_await m_impl->realtime->start();
    m_impl->realtime->attach(*m_impl->http);
    observe();

    m_impl->port = m_impl->http->listenOn(m_impl->config.listenAddress, m_impl->config.port);
    // listenOn returns 0 on failure; the components built so far stay until stop() or the
    // destructor tears them down.
    if (m_impl->port == 0) {
        throw std::runtime_error(u"cannot listen on %1:%2: %3"_s.arg(m_impl->config.listenAddress.toString())
                                     .arg(m_impl->config.port)
                                     .arg(m_impl->http->errorString())
                                     .toStdString());
    }
}

void Server::observe() {
    Impl &impl = *m_impl;
    // The lambdas capture Impl by reference, which holds because Impl lives in m_impl for the
    // Server's whole life. A request that matched no route is labelled "none".
    impl.http->setObserver([&impl](const HttpServer::Exchange &exchange) {
        impl.metrics.recordRequest(exchange.method, exchange.route.isEmpty() ? u"none"_s : exchange.route,
                                   exchange.status, exchange.seconds);
        AccessLog::write(exchange);
    });
    impl.router.add("GET", u"/metrics"_s, [&impl](const HttpRequest &) -> QCoro::Task<HttpResponse> {
        co_return HttpResponse::text(200, impl.metrics.render(), "text/plain; version=0.0.4; charset=utf-8");
    });

    using Sample = Metrics::Sample;
    using enum Metrics::Type;
    // Wraps a reader so that it yields 0 whenever any of the HTTP server, pool or realtime is
    // null, as after stop(); a scrape then never dereferences a reset component.
    auto gauge = [&impl](auto read) {
        return [&impl, read] { return impl.http && impl.pool && impl.realtime ? double(read(impl)) : 0.0; };
    };
    impl.metrics.addSampled("plimzet_http_connections_open",
                            "Open client connections, upgraded ones included.", Gauge,
                            gauge([](Impl &i) { return i.http->openConnections(); }));
    impl.metrics.addSampled("plimzet_realtime_websockets_open", "Open realtime WebSocket connections.", Gauge,
                            gauge([](Impl &i) { return i.realtime->connections(); }));
    impl.metrics.addSampled("plimzet_realtime_channels", "Joined realtime channels.", Gauge,
                            gauge([](Impl &i) { return i.realtime->channels(); }));
    impl.metrics.addSampled("plimzet_realtime_deliveries_total", "Change messages sent to realtime channels.",
                            Counter, gauge([](Impl &i) { return i.realtime->deliveries(); }));
    impl.metrics.addSampled(
        "plimzet_realtime_backlog",
        "Changes heard from the database and not yet delivered (being checked or waiting).", Gauge,
        gauge([](Impl &i) { return i.realtime->backlog(); }));
    impl.metrics.addSampled("plimzet_db_pool_size", "Connections the database pool keeps.", Gauge,
                            gauge([](Impl &i) { return i.pool->size(); }));
    impl.metrics.addSampled("plimzet_db_pool_connections", "Pool connections open, and lent out to requests.",
                            Gauge, [&impl] {
                                if (!impl.pool)
                                    return QList<Sample>{};
                                return QList<Sample>{{"state=\"open\"", double(impl.pool->openConnections())},
                                                     {"state=\"in_use\"", double(impl.pool->inUse())}};
                            });
    impl.metrics.addSampled("plimzet_db_pool_waiting", "Requests waiting for a pool connection now.", Gauge,
                            gauge([](Impl &i) { return i.pool->waiting(); }));
    impl.metrics.addSampled("plimzet_db_pool_waits_total", "Requests that had to wait for a pool connection.",
                            Counter, gauge([](Impl &i) { return i.pool->waitsTotal(); }));
    impl.metrics.addSampled("plimzet_db_pool_acquire_failures_total",
                            "Waits for a pool connection that timed out or were refused (503).", Counter,
                            gauge([](Impl &i) { return i.pool->acquireFailures(); }));
    impl.metrics.addSampled("plimzet_db_errors_total", "Failed database statements by SQLSTATE class.",
                            Counter, [&impl] {
                                QList<Sample> samples;
                                if (!impl.pool)
                                    return samples;
                                // One sample per SQLSTATE class the pool has counted, with its key
                                // as the class label.
                                const auto &errors = impl.pool->errorsByClass();
                                for (auto it = errors.begin(); it != errors.end(); ++it)
                                    samples.append({Metrics::label("class", it.key()), double(it.value())});
                                return samples;
                            });
}

QCoro::Task<HttpResponse> Server::readiness() {
    // The database counts as up only when the pool has an open connection and a trivial query
    // succeeds; an exception from the probe marks it down instead of failing the request. Example:
    // a restarting database with realtime listening answers 503 with "database": false,
    // "realtime": true.
    bool database = m_impl->pool && m_impl->pool->openConnections() > 0;
    if (database) {
        try {
            PgStatement probe{"select 1"};
            co_await m_impl->pool->exec(std::move(probe));
        } catch (const std::exception &) {
            database = false;
        }
    }
    const bool realtime = m_impl->realtime && m_impl->realtime->isListening();
    const bool ready = database && realtime;
    co_return HttpResponse::json(ready ? 200 : 503, QJsonObject{{"status", ready ? "ok" : "unavailable"},
                                                                {"database", database},
                                                                {"realtime", realtime}});
}

QCoro::Task<void> Server::drain(std::chrono::milliseconds grace) {
    // The loop suspends between checks; if the Server is destroyed meanwhile, self becomes null
    // and the coroutine returns without touching m_impl.
    const QPointer<Server> self(this);
    // New connections stop here and WebSockets are told to leave, before the wait below begins.
    if (m_impl->http)
        m_impl->http->beginDrain();
    if (m_impl->realtime)
        m_impl->realtime->goAway();
    QElapsedTimer waited;
    waited.start();
    // A finished request's answer may still sit in its connection's buffer: stopping then would
    // destroy the connection with it.
    auto busy = [this] {
        return (m_impl->http &&
                (m_impl->http->requestsInFlight() > 0 || m_impl->http->unwrittenBytes() > 0)) ||
               (m_impl->realtime && m_impl->realtime->connections() > 0);
    };
    // Polls every 20 ms; with a grace of 10 s that is at most about 500 checks before giving up.
    while (self && busy() && waited.elapsed() < grace.count())
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    if (!self)
        co_return;
    if (busy())
        qCWarning(lcServer, "stopping with %d requests still in flight after the grace period",
                  m_impl->http ? m_impl->http->requestsInFlight() : 0);
    stop();
}

void Server::stop() {
    // Closing the listener comes first; realtime, which was attached to the HTTP server, is reset
    // before it, the services before the pool they use, and the pool before the cluster under it
    // stops.
    if (m_impl->http)
        m_impl->http->close();
    m_impl->realtime.reset();
    m_impl->http.reset();
    m_impl->functions.reset();
    m_impl->rest.reset();
    m_impl->auth.reset();
    m_impl->pool.reset();
    if (m_impl->cluster)
        m_impl->cluster->stop();
}

} // namespace plimzet::server
