#include "HttpServer.h"

#include "HttpConnection.h"

#include <QTcpSocket>
#include <QWebSocket>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

HttpServer::HttpServer(Router &router, QObject *parent)
    : QObject(parent), m_router(router), m_webSockets(u"plimzet-server"_s, QWebSocketServer::NonSecureMode) {
    connect(&m_tcp, &QTcpServer::newConnection, this, &HttpServer::acceptConnections);
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &HttpServer::acceptWebSocket);
}

HttpServer::~HttpServer() = default;

void HttpServer::setMaxBodyBytes(qint64 bytes) {
    m_maxBodyBytes = bytes;
}

void HttpServer::onWebSocket(const QString &path, std::function<void(QWebSocket *)> callback) {
    m_webSocketRoutes.insert(path, std::move(callback));
}

quint16 HttpServer::listenOn(const QHostAddress &address, quint16 port) {
    m_tcp.setListenBacklogSize(1024);
    if (!m_tcp.listen(address, port))
        return 0;
    return m_tcp.serverPort();
}

void HttpServer::close() {
    m_tcp.close();
}

void HttpServer::upgrade(QTcpSocket *socket) {
    // The handshake bytes are already buffered; handleConnection sees a complete line among them
    // and announces them to its (queued) handshake reader itself. Announcing them again would run
    // that reader a second time, on a socket the first run may have closed already.
    m_webSockets.handleConnection(socket);
}

void HttpServer::acceptConnections() {
    while (QTcpSocket *socket = m_tcp.nextPendingConnection())
        new HttpConnection(socket, *this);
}

void HttpServer::acceptWebSocket() {
    while (QWebSocket *socket = m_webSockets.nextPendingConnection()) {
        const auto route = m_webSocketRoutes.constFind(socket->requestUrl().path());
        if (route == m_webSocketRoutes.constEnd()) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
            socket->deleteLater();
            continue;
        }
        (*route)(socket);
    }
}

} // namespace plimzet::server
