#pragma once

#include "http/HttpServer.h"
#include "http/Router.h"

#include <QByteArray>
#include <memory>

// A real HttpServer on 127.0.0.1 for the fuzz targets, made once per process: POST /echo answers
// its body, and /ws upgrades to a WebSocket that echoes text messages. exchange() sends the input
// over a fresh connection in pieces (so the readers see it split at arbitrary places), ends the
// client's side, and returns what the server answered until it closed or stopped sending.
class ServerHarness {
public:
    static ServerHarness &instance();

    QByteArray exchange(const QByteArray &input, int pieceSize);
    // The methods of the requests the last exchange() answered, in the order of their answers
    // (every handler here answers at once), so that a checker knows which answers carry no body.
    const QList<QByteArray> &answeredMethods() const { return m_methods; }

private:
    ServerHarness();

    plimzet::server::Router m_router;
    std::unique_ptr<plimzet::server::HttpServer> m_server;
    quint16 m_port = 0;
    QList<QByteArray> m_methods;
};

// Aborts with the message unless `ok`: the fuzz drivers report an abort with the input.
void fuzzCheck(bool ok, const char *message);
