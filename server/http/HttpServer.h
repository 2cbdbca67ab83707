#pragma once

#include "Router.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <functional>

class QWebSocket;

// The HTTP/1.1 front door: parses requests, hands them to the router, and writes every answer
// asynchronously but in request order per connection (pipelining safe). Bodies above
// maxBodyBytes answer 413 without reaching a handler. CORS preflights (OPTIONS) are answered
// here for every path, and CORS headers are added to every answer, as the hosted gateway does.
// WebSocket upgrades on a path registered with onWebSocket are handed to that callback.
class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit HttpServer(Router &router, QObject *parent = nullptr);

    void setMaxBodyBytes(qint64 bytes);
    // The callback receives the upgraded socket and takes ownership of it; the upgrade request's
    // address and headers are on the socket (requestUrl(), request()).
    void onWebSocket(const QString &path, std::function<void(QWebSocket *)> callback);
    // Listens on address:port; returns the bound port, or 0 on failure.
    quint16 listenOn(const QHostAddress &address, quint16 port);
};
