/*
 * Accepts TCP connections and gives each to an HttpConnection, counting open ones through each
 * socket's destroyed signal. Connections past the cap get a 503 and a half-close instead. Accept
 * failures pause the listener and resume it after a delay. WebSocket upgrades come back here from
 * a connection, are answered with 101 and passed with their socket to the callback registered for
 * the path.
 */
#include "HttpServer.h"

#include "Cors.h"
#include "HttpConnection.h"
#include "Logging.h"
#include "WebSocketConnection.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

HttpServer::HttpServer(Router &router, QObject *parent) : QObject(parent), m_router(router) {
    connect(&m_tcp, &QTcpServer::newConnection, this, &HttpServer::acceptConnections);
    connect(&m_tcp, &QTcpServer::acceptError, this, &HttpServer::acceptFailed);
}

HttpServer::~HttpServer() = default;

void HttpServer::setMaxBodyBytes(qint64 bytes) {
    m_maxBodyBytes = bytes;
}

void HttpServer::onWebSocket(const QString &path, WebSocketHandler callback) {
    m_webSocketRoutes.insert(path, std::move(callback));
}

quint16 HttpServer::listenOn(const QHostAddress &address, quint16 port) {
    m_tcp.setListenBacklogSize(1024);
    if (!m_tcp.listen(address, port))
        return 0;
    // A port of 0 lets the system choose one; serverPort() then reports the port actually bound.
    return m_tcp.serverPort();
}

void HttpServer::close() {
    m_tcp.close();
}

// Sums over every QTcpSocket among the server's descendants, which includes sockets refused as
// busy, since refuseBusy parents them to the server.
qint64 HttpServer::unwrittenBytes() const {
    qint64 unwritten = 0;
    for (const QTcpSocket *socket : findChildren<QTcpSocket *>())
        unwritten += socket->bytesToWrite();
    return unwritten;
}

void HttpServer::beginDrain() {
    // The flag is set before the listener closes and the signal is emitted, so slots reacting to
    // drainStarted already see draining() as true.
    m_draining = true;
    m_tcp.close();
    Q_EMIT drainStarted();
}

void HttpServer::upgrade(QTcpSocket *socket, const HttpRequest &request) {
    const auto route = m_webSocketRoutes.constFind(request.path);
    // An unregistered path drops the socket without any answer.
    if (route == m_webSocketRoutes.constEnd()) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Sec-WebSocket-Accept as the WebSocket handshake defines it: the client's key with the
    // protocol's fixed GUID appended, SHA-1 hashed, then base64-encoded.
    const QByteArray accept =
        QCryptographicHash::hash(request.header("sec-websocket-key") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                 QCryptographicHash::Sha1)
            .toBase64();
    WebSocketConnection::writeDirect(*socket, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                              "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                                  accept + "\r\nServer: plimzet-server\r\n\r\n");
    (*route)(new WebSocketConnection(socket, this), request);
}

void HttpServer::acceptConnections() {
    // Any successful accept ends a failing streak, so the next failure is logged again.
    m_acceptFailing = false;
    while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
        if (m_limits.maxConnections > 0 && m_openConnections >= m_limits.maxConnections) {
            refuseBusy(socket);
            continue;
        }
        ++m_openConnections;
        // Refused sockets never reach this line, so they are not counted as open.
        connect(socket, &QObject::destroyed, this, [this] { --m_openConnections; });
        new HttpConnection(socket, *this);
    }
}

void HttpServer::refuseBusy(QTcpSocket *socket) {
    // Owned by the server from here on, so it is deleted with the server and counted by
    // unwrittenBytes.
    socket->setParent(this);
    HttpResponse busy =
        HttpResponse::json(503, QJsonObject{{u"code"_s, u"unavailable"_s},
                                            {u"message"_s, u"The server is busy. Please try again."_s}});
    Cors::apply(busy);
    socket->write(busy.serialize(false, true));
    // Closing with the client's request unread would reset the connection and lose the answer:
    // end our side once the answer is out and discard what the client sends until it closes.
    auto shutdownWhenWritten = [socket] {
        if (socket->bytesToWrite() == 0)
            ::shutdown(static_cast<int>(socket->socketDescriptor()), SHUT_WR);
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, shutdownWhenWritten);
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Run once directly as well, in case nothing is left to write and no bytesWritten signal would
    // follow.
    shutdownWhenWritten();
    // A client that never closes does not keep the descriptor.
    QTimer::singleShot(1000, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void HttpServer::acceptFailed(QAbstractSocket::SocketError error) {
    // Out of descriptors the same pending connection fails again at once: retrying in a loop
    // would spin, and a paused listener that is never resumed would stop serving for good.
    if (!m_acceptFailing)
        qCWarning(lcHttp) << "accepting a connection failed:" << error << m_tcp.errorString()
                          << "- pausing new connections";
    m_acceptFailing = true;
    m_tcp.pauseAccepting();
    QTimer::singleShot(m_limits.acceptRetryMs, this, [this] { m_tcp.resumeAccepting(); });
}

} // namespace plimzet::server
