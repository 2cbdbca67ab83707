#pragma once

#include "Router.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

namespace plimzet::server {

class WebSocketConnection;

// The HTTP/1.1 front door: parses requests, hands them to the router, and writes every answer
// asynchronously but in request order per connection (pipelining safe). Bodies above
// maxBodyBytes answer 413 without reaching a handler. CORS preflights (OPTIONS) are answered
// here for every path, and CORS headers are added to every answer, as the hosted gateway does.
// WebSocket upgrades on a path registered with onWebSocket are answered here (101) and handed to
// that callback as a WebSocketConnection.
//
// Slow and greedy clients: a request head must arrive within headTimeoutMs of its first byte, and
// a body at minBodyBytesPerSecond once bodyGraceMs have passed; otherwise the request answers 408
// and the connection closes. Beyond maxConnections open connections (0: no cap) a new one is
// answered 503 and closed at once. A failing accept (no file descriptor left) pauses accepting
// for acceptRetryMs instead of retrying at once or giving up.
class HttpServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int headTimeoutMs = 20'000;
        int bodyGraceMs = 20'000;
        qint64 minBodyBytesPerSecond = 500;
        int maxConnections = 0;
        int acceptRetryMs = 250;
    };
    // One answered request, as the observer sees it once its answer is queued for writing.
    struct Exchange {
        QByteArray method;
        QString path;        // decoded, without the query
        QByteArray rawQuery; // as received
        QString route;       // Router::patternOf(path); empty for no route or a refused request
        int status = 0;
        double seconds = 0; // from the end of the request's head to its answer
    };
    using Observer = std::function<void(const Exchange &)>;

    explicit HttpServer(Router &router, QObject *parent = nullptr);
    ~HttpServer() override;

    void setMaxBodyBytes(qint64 bytes);
    qint64 maxBodyBytes() const { return m_maxBodyBytes; }
    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }
    int openConnections() const { return m_openConnections; }
    // Draining: no new connections; answers from now on close their connection.
    void beginDrain();
Q_SIGNALS:
    void drainStarted();

public:
    bool draining() const { return m_draining; }
    int requestsInFlight() const { return m_requestsInFlight; }
    // Answer bytes still waiting in the buffers of open connections: a stop before they are out
    // would lose answers that have already counted as finished.
    qint64 unwrittenBytes() const;
    void requestStarted() { ++m_requestsInFlight; }
    void requestFinished() { --m_requestsInFlight; }
    // The callback receives the upgraded connection, and takes ownership of it, with the upgrade
    // request (its query and headers), which nothing keeps after the call.
    using WebSocketHandler = std::function<void(WebSocketConnection *, const HttpRequest &)>;
    void onWebSocket(const QString &path, WebSocketHandler callback);
    // Called for every answered request (the refused ones included, CORS preflights too).
    void setObserver(Observer observer) { m_observer = std::move(observer); }
    void observe(const Exchange &exchange) const {
        if (m_observer)
            m_observer(exchange);
    }
    // Listens on address:port; returns the bound port, or 0 on failure.
    quint16 listenOn(const QHostAddress &address, quint16 port);
    void close();
    QString errorString() const { return m_tcp.errorString(); }

    const Router &router() const { return m_router; }
    bool acceptsWebSocket(const QString &path) const { return m_webSocketRoutes.contains(path); }
    // Answers a valid upgrade request on a path that acceptsWebSocket() and hands the socket, whose
    // unread bytes follow that request's head, to the path's callback.
    void upgrade(QTcpSocket *socket, const HttpRequest &request);

private:
    void acceptConnections();
    void acceptFailed(QAbstractSocket::SocketError error);
    void refuseBusy(QTcpSocket *socket);

    Router &m_router;
    QTcpServer m_tcp;
    qint64 m_maxBodyBytes = 1024 * 1024;
    Limits m_limits;
    int m_openConnections = 0; // accepted TCP connections not yet destroyed, upgraded ones included
    bool m_acceptFailing = false;
    bool m_draining = false;
    int m_requestsInFlight = 0; // handed to a handler and not answered yet
    QHash<QString, WebSocketHandler> m_webSocketRoutes;
    Observer m_observer;
};

} // namespace plimzet::server
