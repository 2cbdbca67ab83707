#include "HttpConnection.h"

#include "Cors.h"
#include "HttpServer.h"
#include "HttpSyntax.h"
#include "Logging.h"

#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <sys/socket.h>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr size_t kMaxInFlight = 32; // pipelined requests answered at once per connection
// What one connection may hold in memory: its unread input (a head at most; bodies are taken as
// they arrive), and answers its client has not read yet, beyond which its next requests wait.
constexpr qint64 kReadBufferBytes = RequestReader::kMaxHeadBytes + 4;
constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
constexpr int kLingerMs = 3000;     // how long a closing connection waits for the client
constexpr int kIdleMs = 120 * 1000; // a keep-alive connection with nothing to do

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, HttpServer &server)
    : QObject(&server), m_socket(socket), m_server(server), m_reader(*socket, server.maxBodyBytes()) {
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Bounded, so that a client sending faster than it is answered meets TCP's own flow control
    // instead of filling the server's memory.
    m_socket->setReadBufferSize(kReadBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::process);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_writePaused && m_socket->bytesToWrite() < kMaxUnsentBytes && !m_closing)
            process();
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    m_idle.setSingleShot(true);
    m_idle.setInterval(kIdleMs);
    connect(m_socket, &QTcpSocket::readyRead, &m_idle, qOverload<>(&QTimer::start));
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (m_slots.empty())
            m_socket->abort();
        else
            m_idle.start();
    });
    m_idle.start();
    // A connection waiting between requests when the server drains is closed; one with work
    // pending closes with its last answer.
    connect(&m_server, &HttpServer::drainStarted, this, [this] {
        if (!m_closing && m_slots.empty() && m_reader.progress() == RequestReader::Progress::Head &&
            m_socket->bytesAvailable() == 0) {
            m_closing = true;
            closeGracefully();
        }
    });
    m_arrivalCheck.setInterval(std::clamp(m_server.limits().headTimeoutMs / 4, 20, 1000));
    connect(&m_arrivalCheck, &QTimer::timeout, this, &HttpConnection::checkArrival);
    process();
}

void HttpConnection::process() {
    if (m_processing) {
        m_processAgain = true;
        return;
    }
    m_processing = true;
    do {
        m_processAgain = false;
        // A client that does not read its answers gets no more of them until it does.
        m_writePaused = m_socket->bytesToWrite() >= kMaxUnsentBytes;
        while (!m_closing && m_slots.size() < kMaxInFlight && !m_writePaused && step())
            m_writePaused = m_socket->bytesToWrite() >= kMaxUnsentBytes;
    } while (m_processAgain);
    m_processing = false;
    watchArrival();
}

void HttpConnection::watchArrival() {
    // Only what the client owes counts: not while answers are pending and reading is paused for
    // them, and not between requests (the idle timer looks after that).
    const RequestReader::Progress progress = m_reader.progress();
    const bool body = progress == RequestReader::Progress::Body;
    const bool head = progress == RequestReader::Progress::Head && m_socket->bytesAvailable() > 0;
    if (m_closing || m_slots.size() >= kMaxInFlight || m_writePaused || (!head && !body)) {
        m_arrival.invalidate();
        m_arrivalCheck.stop();
        return;
    }
    if (!m_arrival.isValid() || progress != m_phase) {
        m_phase = progress;
        m_arrival.start();
    }
    if (!m_arrivalCheck.isActive())
        m_arrivalCheck.start();
}

void HttpConnection::checkArrival() {
    if (m_closing || !m_arrival.isValid()) {
        m_arrivalCheck.stop();
        return;
    }
    const HttpServer::Limits &limits = m_server.limits();
    const qint64 elapsed = m_arrival.elapsed();
    bool late = false;
    if (m_phase == RequestReader::Progress::Head) {
        late = elapsed > limits.headTimeoutMs;
    } else {
        // After the grace period, every minBodyBytesPerSecond bytes received buy one more second.
        const qint64 received = m_reader.request().body.size() + m_socket->bytesAvailable();
        late = elapsed >
               limits.bodyGraceMs + received * 1000 / std::max<qint64>(1, limits.minBodyBytesPerSecond);
    }
    if (late) {
        m_arrivalCheck.stop();
        refuse(408, "request_timeout", u"The request took too long to arrive."_s);
    }
}

bool HttpConnection::step() {
    switch (m_reader.next()) {
    case RequestReader::Event::NeedMore:
        return false;
    case RequestReader::Event::Refused: {
        const RequestReader::Refusal &refusal = m_reader.refusal();
        refuse(refusal.status, refusal.code, refusal.message);
        return false;
    }
    case RequestReader::Event::Head:
        return startRequest();
    case RequestReader::Event::Request:
        finishRequest();
        return true;
    }
    return false;
}

bool HttpConnection::startRequest() {
    m_clock.start();
    const HttpRequest &request = m_reader.request();
    if (request.method == "GET" && HttpSyntax::hasToken(request.header("connection"), "upgrade") &&
        request.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        if (!m_slots.empty())
            return false; // answer what came before it first
        if (m_server.acceptsWebSocket(request.path)) {
            // The WebSocket server drops a handshake it cannot use without a word: answer it here.
            if (request.header("sec-websocket-key").isEmpty() ||
                request.header("sec-websocket-version").trimmed() != "13") {
                refuse(400, "bad_request",
                       u"A WebSocket handshake needs Sec-WebSocket-Key and Sec-WebSocket-Version: 13"_s);
                return false;
            }
            upgrade();
            return false;
        }
    }
    m_reader.acceptHead();
    if (m_reader.progress() != RequestReader::Progress::Refused && m_reader.expectsContinue() &&
        m_slots.empty())
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
}

void HttpConnection::upgrade() {
    m_closing = true;
    disconnect(m_socket, nullptr, this, nullptr);
    disconnect(m_socket, nullptr, &m_idle, nullptr);
    m_idle.stop();
    m_arrivalCheck.stop();
    m_reader.handOver();
    m_socket->setParent(nullptr);
    m_server.upgrade(m_socket, m_reader.request());
    deleteLater();
}

void HttpConnection::finishRequest() {
    m_arrival.invalidate();
    // A drain does not close here: flush() closes with the last answer owed (requests already
    // pipelined behind this one are still read and answered).
    const bool close = m_reader.closeAfter();
    if (close)
        m_closing = true;
    HttpRequest request = m_reader.takeRequest();
    request.peer = m_socket->peerAddress();
    const quint64 sequence = m_firstSequence + m_slots.size();
    m_slots.push_back({});
    if (request.method == "OPTIONS") {
        HttpResponse preflight = Cors::preflight(request);
        report(request, m_server.router().patternOf(request.path), preflight.status, m_clock);
        m_clock.invalidate(); // a refusal before the next head is timed from nothing
        deliver(sequence, std::move(preflight), false, close);
        return;
    }
    run(std::move(request), sequence, close, m_clock);
    m_clock.invalidate();
}

void HttpConnection::refuse(int status, const QByteArray &code, const QString &message) {
    m_closing = true;
    const quint64 sequence = m_firstSequence + m_slots.size();
    m_slots.push_back({});
    const HttpRequest &request = m_reader.request();
    report(request, {}, status, m_clock);
    // An answer to HEAD has no body, refusals included.
    deliver(
        sequence,
        HttpResponse::json(status, QJsonObject{{"code", QString::fromLatin1(code)}, {"message", message}}),
        request.method == "HEAD", true);
}

void HttpConnection::report(const HttpRequest &request, QString route, int status,
                            const QElapsedTimer &clock) const {
    HttpServer::Exchange exchange{request.method,   request.path,
                                  request.rawQuery, std::move(route),
                                  status,           clock.isValid() ? clock.nsecsElapsed() / 1e9 : 0.0};
    m_server.observe(exchange);
}

QCoro::Task<void> HttpConnection::run(HttpRequest request, quint64 sequence, bool close,
                                      QElapsedTimer clock) {
    QPointer<HttpConnection> self(this);
    const QPointer<HttpServer> server(&m_server);
    server->requestStarted();
    const Router &router = m_server.router();
    HttpResponse response;
    try {
        response = co_await router.dispatch(request);
    } catch (const std::exception &error) {
        qCWarning(lcHttp, "%s %s failed: %s", request.method.constData(), qPrintable(request.path),
                  error.what());
        response = HttpResponse::json(
            500, QJsonObject{{"code", "internal_error"}, {"message", "Internal server error"}});
    }
    if (server) {
        server->requestFinished();
        server->observe({request.method, request.path, request.rawQuery,
                         server->router().patternOf(request.path), response.status,
                         clock.nsecsElapsed() / 1e9});
    }
    if (self)
        deliver(sequence, std::move(response), request.method == "HEAD", close);
}

void HttpConnection::deliver(quint64 sequence, HttpResponse response, bool headRequest, bool close) {
    if (sequence < m_firstSequence || sequence - m_firstSequence >= m_slots.size())
        return;
    Slot &slot = m_slots[sequence - m_firstSequence];
    slot.ready = true;
    slot.close = close;
    slot.headRequest = headRequest;
    slot.response = std::move(response);
    Cors::apply(slot.response);
    flush();
}

void HttpConnection::closeGracefully() {
    // Closing while the client still sends (a refused large body) would reset the connection and
    // lose the answer: end our side once the answer is out, and discard input until the client closes.
    disconnect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::process);
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { m_socket->skip(m_socket->bytesAvailable()); });
    m_socket->skip(m_socket->bytesAvailable());
    auto shutdownWhenWritten = [this] {
        if (m_socket->bytesToWrite() == 0)
            ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
    };
    connect(m_socket, &QTcpSocket::bytesWritten, this, shutdownWhenWritten);
    shutdownWhenWritten();
    QTimer::singleShot(kLingerMs, this, [this] { m_socket->abort(); });
}

void HttpConnection::flush() {
    bool wrote = false;
    while (!m_slots.empty() && m_slots.front().ready) {
        Slot slot = std::move(m_slots.front());
        m_slots.pop_front();
        ++m_firstSequence;
        // While the server drains, the connection closes with the last answer it owes: every
        // request read before is still answered, in order. Bytes not read yet (requests held back
        // by the in-flight cap) keep it open until they are read and answered too.
        const bool close = slot.close || (m_slots.empty() && m_server.draining() && !m_closing &&
                                          m_reader.progress() == RequestReader::Progress::Head &&
                                          m_socket->bytesAvailable() == 0);
        m_socket->write(slot.response.serialize(slot.headRequest, close));
        wrote = true;
        if (close) {
            m_closing = true;
            // Handlers still running for later slots find theirs gone (deliver ignores them).
            m_firstSequence += m_slots.size();
            m_slots.clear();
            closeGracefully();
            return;
        }
    }
    if (!wrote)
        return;
    // Out now rather than on the socket's next write notification, a turn of the event loop later.
    m_socket->flush();
    if (!m_closing)
        process();
}

} // namespace plimzet::server
