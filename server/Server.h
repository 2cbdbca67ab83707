#pragma once

#include "ServerConfig.h"
#include "http/HttpResponse.h"

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <memory>

namespace plimzet::server {

// The whole backend in one object: database (embedded cluster or --db-url), migrations, the
// pool, and the auth, REST, functions and realtime services behind one HTTP server.
class Server : public QObject {
    Q_OBJECT
public:
    explicit Server(ServerConfig config, QObject *parent = nullptr);
    ~Server() override;

    // Starts the cluster if needed, applies pending migrations, listens. Throws std::runtime_error.
    QCoro::Task<void> start();
    void stop(); // closes the listener and stops an embedded cluster
    // A graceful stop: stops accepting connections, closes WebSockets with 1001, lets requests in
    // flight finish (their answers close their connections) for up to `grace`, then stop().
    QCoro::Task<void> drain(std::chrono::milliseconds grace);
    quint16 port() const;

private:
    QCoro::Task<HttpResponse> readiness();
    // Counts every answered request, writes the access log and serves GET /metrics.
    void observe();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace plimzet::server
