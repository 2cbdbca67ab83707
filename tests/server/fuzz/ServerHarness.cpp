/*
 * Builds the fuzz harness around one in-process HttpServer. instance() creates the
 * QCoreApplication and then the harness on first use, and every later input reuses both. The
 * constructor registers the echo route, the /ws upgrade, and an observer that records each
 * answered method. exchange() drives a raw nonblocking socket while pumping the Qt event loop by
 * hand. Server and client share one thread, so the server makes progress only inside the
 * processEvents calls in exchange().
 */
#include "ServerHarness.h"

#include "http/WebSocketConnection.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace plimzet::server;

void fuzzCheck(bool ok, const char *message) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", message);
        std::abort();
    }
}

// Static locals are constructed in declaration order, so the application exists before the harness
// and its server. argc and argv are static because QCoreApplication requires them to stay valid
// for its lifetime.
ServerHarness &ServerHarness::instance() {
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static ServerHarness harness;
    return harness;
}

ServerHarness::ServerHarness() {
    m_router.add("POST", QStringLiteral("/echo"),
                 [](const HttpRequest &request) -> QCoro::Task<HttpResponse> {
                     co_return HttpResponse::text(200, request.body);
                 });
    m_server = std::make_unique<HttpServer>(m_router);
    // The same 4096-byte body limit as the request reader target uses; a larger body is refused
    // instead of echoed.
    m_server->setMaxBodyBytes(4096);
    m_server->onWebSocket(QStringLiteral("/ws"), [](WebSocketConnection *socket, const HttpRequest &) {
        socket->setMaxMessageBytes(4096);
        QObject::connect(socket, &WebSocketConnection::textReceived, socket,
                         [socket](const QByteArray &text) { socket->sendText(text); });
        // deleteLater on disconnect frees each socket; exchange() flushes those deferred deletions
        // before it returns.
        QObject::connect(socket, &WebSocketConnection::disconnected, socket, &QObject::deleteLater);
    });
    m_server->setObserver(
        [this](const HttpServer::Exchange &exchange) { m_methods.append(exchange.method); });
    // Port 0 lets the system choose a free port; a zero result means listening failed.
    m_port = m_server->listenOn(QHostAddress::LocalHost, 0);
    fuzzCheck(m_port != 0, "the server listens");
}

QByteArray ServerHarness::exchange(const QByteArray &input, int pieceSize) {
    // Cleared for each exchange so that answeredMethods() indexes only this connection's answers.
    m_methods.clear();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 && errno != EINPROGRESS)
        fuzzCheck(false, "connect");
    QByteArray answer;
    char buffer[16384];
    // Lets the server run one pass of events, then drains every byte already waiting. On the
    // nonblocking socket, recv gives -1 once nothing is left, which ends the loop without counting
    // as a close.
    auto serve = [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        for (;;) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                answer.append(buffer, got);
                continue;
            }
            return got == 0; // the server closed
        }
    };
    qsizetype at = 0;
    int stalled = 0;
    bool closed = false;
    // Stops once the whole input is sent, the server has closed, or 50 sends in a row moved
    // nothing.
    while (at < input.size() && !closed && stalled < 50) {
        const qsizetype piece = std::min<qsizetype>(pieceSize, input.size() - at);
        const ssize_t sent = ::send(fd, input.constData() + at, piece, MSG_NOSIGNAL);
        if (sent > 0) {
            at += sent;
            stalled = 0;
        } else {
            ++stalled; // the server stopped reading (it refused the request and discards)
        }
        closed = serve();
    }
    ::shutdown(fd, SHUT_WR);
    // Up to 200 more passes after the client's half-close collect answers to the last pieces,
    // which would otherwise be lost.
    for (int round = 0; round < 200 && !closed; ++round)
        closed = serve();
    ::close(fd);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // processEvents alone does not run deleteLater calls, so this flush keeps closed sockets from
    // piling up across inputs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return answer;
}
