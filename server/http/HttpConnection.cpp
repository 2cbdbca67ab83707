#include "HttpConnection.h"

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

constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxChunkLineBytes = 1026; // a chunk-size line with its extensions, or a trailer line
constexpr size_t kMaxInFlight = 32;            // pipelined requests answered at once per connection
// What one connection may hold in memory: its unread input (a head at most; bodies are taken as
// they arrive), and answers its client has not read yet, beyond which its next requests wait.
constexpr qint64 kReadBufferBytes = kMaxHeadBytes + 4;
constexpr qint64 kMaxUnsentBytes = 1024 * 1024;
constexpr int kLingerMs = 3000;     // how long a closing connection waits for the client
constexpr int kIdleMs = 120 * 1000; // a keep-alive connection with nothing to do
constexpr char kCorsMethods[] = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";
constexpr char kCorsHeaders[] =
    "authorization, x-client-info, apikey, content-type, prefer, range, accept-profile, content-profile, "
    "x-supabase-api-version, x-upsert";
constexpr char kCorsExpose[] = "Content-Range, Content-Location, Location, X-Supabase-Api-Version";

const char *reason(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return status < 300   ? "OK"
               : status < 400 ? "Redirect"
               : status < 500 ? "Client Error"
                              : "Server Error";
    }
}

bool hasToken(const QByteArray &value, QByteArrayView token) {
    for (const QByteArray &part : value.split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

HttpConnection::HttpConnection(QTcpSocket *socket, HttpServer &server)
    : QObject(&server), m_socket(socket), m_server(server) {
    m_socket->setParent(this);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Bounded, so that a client sending faster than it is answered meets TCP's own flow control
    // instead of filling the server's memory.
    m_socket->setReadBufferSize(kReadBufferBytes);
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnection::process);
    connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (m_writePaused && m_socket->bytesToWrite() < kMaxUnsentBytes && m_state != State::Closing)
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
        if (m_slots.empty() && m_state == State::Head && m_socket->bytesAvailable() == 0) {
            m_state = State::Closing;
            closeGracefully();
        }
    });
    m_arrivalCheck.setInterval(std::clamp(m_server.limits().headTimeoutMs / 4, 20, 1000));
    connect(&m_arrivalCheck, &QTimer::timeout, this, &HttpConnection::checkArrival);
    process();
}

QByteArray HttpConnection::serialize(const HttpResponse &response, bool headRequest, bool close) {
    QByteArray out;
    out.reserve(256 + response.body.size());
    out += "HTTP/1.1 ";
    out += QByteArray::number(response.status);
    out += ' ';
    out += reason(response.status);
    out += "\r\n";
    bool hasOrigin = false;
    for (const auto &[name, value] : response.headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0 ||
            name.compare("connection", Qt::CaseInsensitive) == 0)
            continue;
        hasOrigin |= name.compare("access-control-allow-origin", Qt::CaseInsensitive) == 0;
        out += name;
        out += ": ";
        // A line break in a value would let it write headers (or a body) of its own.
        if (value.contains('\r') || value.contains('\n'))
            out += QByteArray(value).replace('\r', ' ').replace('\n', ' ');
        else
            out += value;
        out += "\r\n";
    }
    if (!hasOrigin) {
        out += "Access-Control-Allow-Origin: *\r\nAccess-Control-Expose-Headers: ";
        out += kCorsExpose;
        out += "\r\n";
    }
    const bool noBody = response.status == 204 || response.status == 304 || response.status < 200;
    if (!noBody) {
        out += "Content-Length: ";
        out += QByteArray::number(response.body.size());
        out += "\r\n";
    }
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!headRequest && !noBody)
        out += response.body;
    return out;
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
        while (m_state != State::Closing && m_slots.size() < kMaxInFlight && !m_writePaused && step())
            m_writePaused = m_socket->bytesToWrite() >= kMaxUnsentBytes;
    } while (m_processAgain);
    m_processing = false;
    watchArrival();
}

void HttpConnection::watchArrival() {
    // Only what the client owes counts: not while answers are pending and reading is paused for
    // them, and not between requests (the idle timer looks after that).
    const bool body = m_state == State::Body || m_state == State::ChunkSize || m_state == State::ChunkData ||
                      m_state == State::ChunkTrailer;
    const bool head = m_state == State::Head && m_socket->bytesAvailable() > 0;
    if (m_slots.size() >= kMaxInFlight || m_writePaused || (!head && !body)) {
        m_arrival.invalidate();
        m_arrivalCheck.stop();
        return;
    }
    const Phase phase = body ? Phase::Body : Phase::Head;
    if (!m_arrival.isValid() || phase != m_phase) {
        m_phase = phase;
        m_arrival.start();
    }
    if (!m_arrivalCheck.isActive())
        m_arrivalCheck.start();
}

void HttpConnection::checkArrival() {
    if (m_state == State::Closing || !m_arrival.isValid()) {
        m_arrivalCheck.stop();
        return;
    }
    const HttpServer::Limits &limits = m_server.limits();
    const qint64 elapsed = m_arrival.elapsed();
    bool late = false;
    if (m_phase == Phase::Head) {
        late = elapsed > limits.headTimeoutMs;
    } else {
        // After the grace period, every minBodyBytesPerSecond bytes received buy one more second.
        const qint64 received = m_request.body.size() + m_socket->bytesAvailable();
        late = elapsed >
               limits.bodyGraceMs + received * 1000 / std::max<qint64>(1, limits.minBodyBytesPerSecond);
    }
    if (late) {
        m_arrivalCheck.stop();
        refuse(408, "request_timeout", u"The request took too long to arrive."_s);
    }
}

bool HttpConnection::step() {
    const qint64 available = m_socket->bytesAvailable();
    switch (m_state) {
    case State::Head: {
        if (available == 0)
            return false;
        const QByteArray peeked = m_socket->peek(std::min<qint64>(available, kMaxHeadBytes + 4));
        const qsizetype end = peeked.indexOf("\r\n\r\n");
        if (end < 0) {
            if (peeked.size() > kMaxHeadBytes)
                refuse(431, "request_header_too_large", u"Request headers are too large"_s);
            return false;
        }
        if (!parseHead(peeked.first(end)))
            return false;
        if (m_request.method == "GET" && hasToken(m_request.header("connection"), "upgrade") &&
            m_request.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
            if (!m_slots.empty())
                return false; // answer what came before it first
            if (m_server.acceptsWebSocket(m_request.path)) {
                // The WebSocket server drops a handshake it cannot use without a word: answer it here.
                if (m_request.header("sec-websocket-key").isEmpty() ||
                    m_request.header("sec-websocket-version").trimmed() != "13") {
                    refuse(400, "bad_request",
                           u"A WebSocket handshake needs Sec-WebSocket-Key and "
                           "Sec-WebSocket-Version: 13"_s);
                    return false;
                }
                m_state = State::Closing;
                disconnect(m_socket, nullptr, this, nullptr);
                disconnect(m_socket, nullptr, &m_idle, nullptr);
                m_idle.stop();
                m_arrivalCheck.stop();
                m_socket->skip(end + 4);
                m_socket->setParent(nullptr);
                m_server.upgrade(m_socket, m_request);
                deleteLater();
                return false;
            }
        }
        m_socket->skip(end + 4);

        if (m_chunked) {
            m_state = State::ChunkSize;
            return true;
        }
        const quint64 size = m_bodyLength;
        if (size > static_cast<quint64>(m_server.maxBodyBytes())) {
            refuse(413, "request_too_large",
                   u"Request body is larger than %1 bytes"_s.arg(m_server.maxBodyBytes()));
            return false;
        }
        if (size > 0 && m_slots.empty() &&
            m_request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        m_remaining = size;
        m_state = State::Body;
        return true;
    }
    case State::Body:
        if (!takeBody(available))
            return false;
        finishRequest();
        return true;
    case State::ChunkSize:
    case State::ChunkTrailer: {
        const QByteArray peeked = m_socket->peek(std::min<qint64>(available, kMaxChunkLineBytes));
        const qsizetype newline = peeked.indexOf('\n');
        if (newline < 0) {
            if (peeked.size() >= kMaxChunkLineBytes)
                refuse(400, "bad_request", u"Malformed chunked body"_s);
            return false;
        }
        m_socket->skip(newline + 1);
        if (newline == 0 || peeked[newline - 1] != '\r' || peeked.first(newline - 1).contains('\r')) {
            refuse(400, "bad_request", u"Malformed chunked body"_s);
            return false;
        }
        const QByteArray line = peeked.first(newline - 1);
        if (m_state == State::ChunkTrailer) {
            if (line.isEmpty())
                finishRequest();
            else if (!HttpSyntax::isFieldLine(line)) {
                refuse(400, "bad_request", u"Malformed chunked body"_s);
                return false;
            }
            return true;
        }
        const std::optional<quint64> size = HttpSyntax::chunkSize(line);
        if (!size) {
            refuse(400, "bad_request", u"Malformed chunked body"_s);
            return false;
        }
        // Compared before any sum: a chunk size near 2^63 added to the body read so far would
        // overflow and pass the limit.
        const auto limit = static_cast<quint64>(m_server.maxBodyBytes());
        const auto received = static_cast<quint64>(m_request.body.size());
        if (*size > limit || *size > limit - received) {
            refuse(413, "request_too_large",
                   u"Request body is larger than %1 bytes"_s.arg(m_server.maxBodyBytes()));
            return false;
        }
        m_remaining = *size;
        m_state = *size == 0 ? State::ChunkTrailer : State::ChunkData;
        return true;
    }
    case State::ChunkData:
        if (!takeBody(available) || m_socket->bytesAvailable() < 2)
            return false;
        if (m_socket->read(2) != "\r\n") {
            refuse(400, "bad_request", u"Malformed chunked body"_s);
            return false;
        }
        m_state = State::ChunkSize;
        return true;
    case State::Closing:
        return false;
    }
    return false;
}

bool HttpConnection::takeBody(qint64 available) {
    // Taken as it arrives: the read buffer holds a head at most, never a whole body.
    const auto take = std::min(static_cast<quint64>(available), m_remaining);
    if (take > 0) {
        m_request.body += m_socket->read(static_cast<qint64>(take));
        m_remaining -= take;
    }
    return m_remaining == 0;
}

bool HttpConnection::parseHead(const QByteArray &head) {
    m_clock.start();
    m_request = HttpRequest();
    m_request.peer = m_socket->peerAddress();
    auto malformed = [this](const QString &what) {
        refuse(400, "bad_request", what);
        return false;
    };
    // Lines end in CRLF; a CR or LF anywhere else is refused rather than read as a line end.
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        const QByteArray &line = lines[i];
        if ((!last && !line.endsWith('\r')) || line.chopped(last ? 0 : 1).contains('\r'))
            return malformed(u"Malformed line ending"_s);
    }
    const QByteArray requestLine = lines.first().chopped(lines.size() > 1 ? 1 : 0);
    const QList<QByteArray> parts = requestLine.split(' ');
    if (parts.size() != 3 || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
        return malformed(u"Malformed request line"_s);
    m_request.method = parts[0];
    if (m_request.method.isEmpty())
        return malformed(u"Malformed request method"_s);
    for (char c : std::as_const(m_request.method)) {
        if (c < 'A' || c > 'Z')
            return malformed(u"Malformed request method"_s);
    }
    QByteArray target = parts[1];
    for (char c : std::as_const(target)) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return malformed(u"Malformed request target"_s);
    }
    if (target.startsWith("http://") || target.startsWith("https://")) {
        const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
        target = slash < 0 ? QByteArray("/") : target.sliced(slash);
    }
    if (!target.startsWith('/'))
        return malformed(u"Malformed request target"_s);
    const qsizetype question = target.indexOf('?');
    m_request.path =
        QString::fromUtf8(QByteArray::fromPercentEncoding(question < 0 ? target : target.first(question)));
    if (question >= 0)
        m_request.rawQuery = target.sliced(question + 1);

    QList<QByteArray> lengths;
    QList<QByteArray> codings;
    int hosts = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].chopped(i + 1 < lines.size() ? 1 : 0);
        // A line starting with white space would continue the previous one (obsolete folding).
        if (!HttpSyntax::isFieldLine(line))
            return malformed(u"Malformed header line"_s);
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.first(colon).toLower();
        const QByteArray value = HttpSyntax::trimOws(QByteArrayView(line).sliced(colon + 1)).toByteArray();
        if (name == "content-length")
            lengths.append(value);
        else if (name == "transfer-encoding")
            codings.append(value);
        else if (name == "host")
            ++hosts;
        m_request.headers.append({name, value});
    }
    const bool http10 = parts[2] == "HTTP/1.0";
    if (hosts > 1 || (hosts == 0 && !http10))
        return malformed(u"A request needs exactly one Host header"_s);

    // Framing: a chunked body, a Content-Length body, or none. Both at once, any coding but a
    // lone "chunked", or chunked from an HTTP/1.0 client cannot be framed safely.
    m_chunked = false;
    m_bodyLength = 0;
    if (!codings.isEmpty()) {
        const QList<QByteArray> list = codings.join(',').split(',');
        if (!lengths.isEmpty() || http10 || list.size() != 1 ||
            HttpSyntax::trimOws(list.first()).compare("chunked", Qt::CaseInsensitive) != 0)
            return malformed(u"Unsupported Transfer-Encoding"_s);
        m_chunked = true;
    } else if (!lengths.isEmpty()) {
        const std::optional<qint64> length = HttpSyntax::contentLength(lengths);
        if (!length)
            return malformed(u"Invalid Content-Length"_s);
        m_bodyLength = static_cast<quint64>(*length);
    }
    const QByteArray connection = m_request.header("connection");
    m_closeAfter = http10 ? !hasToken(connection, "keep-alive") : hasToken(connection, "close");
    return true;
}

void HttpConnection::finishRequest() {
    m_state = State::Head;
    m_arrival.invalidate();
    // A drain does not close here: flush() closes with the last answer owed (requests already
    // pipelined behind this one are still read and answered).
    const bool close = m_closeAfter;
    if (close)
        m_state = State::Closing;
    const quint64 sequence = m_firstSequence + m_slots.size();
    m_slots.push_back({});
    if (m_request.method == "OPTIONS") {
        HttpResponse preflight = HttpResponse::noContent();
        const QByteArray requested = m_request.header("access-control-request-headers");
        preflight.setHeader("Access-Control-Allow-Origin", "*")
            .setHeader("Access-Control-Allow-Methods", kCorsMethods)
            .setHeader("Access-Control-Allow-Headers",
                       requested.isEmpty() ? QByteArray(kCorsHeaders) : requested)
            .setHeader("Access-Control-Max-Age", "3600");
        report(m_request, m_server.router().patternOf(m_request.path), preflight.status, m_clock);
        m_request = HttpRequest(); // a refusal before the next head names no request
        m_clock.invalidate();
        deliver(sequence, std::move(preflight), false, close);
        return;
    }
    run(std::move(m_request), sequence, close, m_clock);
    m_clock.invalidate(); // a refusal before the next head is timed from nothing
}

void HttpConnection::refuse(int status, const QByteArray &code, const QString &message) {
    m_state = State::Closing;
    const quint64 sequence = m_firstSequence + m_slots.size();
    m_slots.push_back({});
    report(m_request, {}, status, m_clock);
    // An answer to HEAD has no body, refusals included.
    deliver(
        sequence,
        HttpResponse::json(status, QJsonObject{{"code", QString::fromLatin1(code)}, {"message", message}}),
        m_request.method == "HEAD", true);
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
        const bool close = slot.close || (m_slots.empty() && m_server.draining() && m_state == State::Head &&
                                          m_socket->bytesAvailable() == 0);
        m_socket->write(serialize(slot.response, slot.headRequest, close));
        wrote = true;
        if (close) {
            m_state = State::Closing;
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
    if (m_state != State::Closing)
        process();
}

} // namespace plimzet::server
