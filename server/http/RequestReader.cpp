/*
 * Turns bytes from a QIODevice into one HttpRequest at a time, as a state machine driven by
 * next(). The head is only peeked, so it stays in the device until the caller decides: acceptHead
 * consumes it and moves on to the body, handOver consumes it for an upgrade, and a refusal holds
 * the state at Refused for good. takeRequest returns the finished request and starts on the next
 * head.
 */
#include "RequestReader.h"

#include "HttpSyntax.h"

#include <QIODevice>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// The limit includes the CRLF, so 1024 bytes of line content plus CR and LF just fit in one peek.
constexpr qsizetype kMaxChunkLineBytes = 1026; // a chunk-size line with its extensions, or a trailer line

} // namespace

RequestReader::RequestReader(QIODevice &input, qint64 maxBodyBytes)
    : m_input(input), m_maxBodyBytes(static_cast<quint64>(std::max<qint64>(0, maxBodyBytes))) {}

RequestReader::Event RequestReader::refuse(int status, const QByteArray &code, const QString &message) {
    m_state = State::Refused;
    m_refusal = {status, code, message};
    return Event::Refused;
}

bool RequestReader::expectsContinue() const {
    // Only a Content-Length body longer than zero earns a 100 Continue; a chunked or empty body
    // does not, and the Expect value must be exactly "100-continue", ignoring case.
    return !m_chunked && m_bodyLength > 0 &&
           m_request.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0;
}

RequestReader::Progress RequestReader::progress() const {
    switch (m_state) {
    case State::Head:
    case State::HeadParsed:
        return Progress::Head;
    case State::Refused:
        return Progress::Refused;
    default:
        return Progress::Body;
    }
}

void RequestReader::acceptHead() {
    if (m_state != State::HeadParsed)
        return;
    // The head was only peeked in next(); skipping it here is what makes the body the next bytes
    // read.
    m_input.skip(m_headBytes);
    if (m_chunked) {
        m_state = State::ChunkSize;
        return;
    }
    if (m_bodyLength > m_maxBodyBytes) {
        refuse(413, "request_too_large", u"Request body is larger than %1 bytes"_s.arg(m_maxBodyBytes));
        return;
    }
    m_remaining = m_bodyLength;
    m_state = State::Body;
}

void RequestReader::handOver() {
    if (m_state != State::HeadParsed)
        return;
    m_input.skip(m_headBytes);
    m_state = State::Done;
}

HttpRequest RequestReader::takeRequest() {
    m_state = State::Head;
    // Resetting to Head lets next() start on the following pipelined request, whose bytes may
    // already be buffered.
    return std::exchange(m_request, HttpRequest());
}

RequestReader::Event RequestReader::next() {
    for (;;) {
        const qint64 available = m_input.bytesAvailable();
        switch (m_state) {
        case State::Head:
        case State::HeadParsed: {
            if (available == 0)
                return Event::NeedMore;
            // Peeking four bytes beyond kMaxHeadBytes lets a head of that full size still be found
            // together with its blank line.
            const QByteArray peeked = m_input.peek(std::min<qint64>(available, kMaxHeadBytes + 4));
            const qsizetype end = peeked.indexOf("\r\n\r\n");
            if (end < 0) {
                if (peeked.size() > kMaxHeadBytes)
                    return refuse(431, "request_header_too_large", u"Request headers are too large"_s);
                return Event::NeedMore;
            }
            // parseHead has already recorded the refusal. While in HeadParsed, a repeated next()
            // parses the same peeked head again and returns Head again, as nothing was consumed.
            if (!parseHead(peeked.first(end)))
                return Event::Refused;
            m_headBytes = end + 4;
            m_state = State::HeadParsed;
            return Event::Head;
        }
        case State::Body:
            if (!takeBody())
                return Event::NeedMore;
            m_state = State::Done;
            return Event::Request;
        case State::ChunkSize:
        case State::ChunkTrailer: {
            const QByteArray peeked = m_input.peek(std::min<qint64>(available, kMaxChunkLineBytes));
            const qsizetype newline = peeked.indexOf('\n');
            if (newline < 0) {
                if (peeked.size() >= kMaxChunkLineBytes)
                    return refuse(400, "bad_request", u"Malformed chunked body"_s);
                return Event::NeedMore;
            }
            m_input.skip(newline + 1);
            // The line must end in CRLF with no other CR: "1a\r\n" passes, while "1a\n" and
            // "1\ra\r\n" are refused.
            if (newline == 0 || peeked[newline - 1] != '\r' || peeked.first(newline - 1).contains('\r'))
                return refuse(400, "bad_request", u"Malformed chunked body"_s);
            const QByteArray line = peeked.first(newline - 1);
            if (m_state == State::ChunkTrailer) {
                // An empty line ends the trailer section; trailer field lines are checked and then
                // dropped, never added to the headers.
                if (line.isEmpty()) {
                    m_state = State::Done;
                    return Event::Request;
                }
                if (!HttpSyntax::isFieldLine(line))
                    return refuse(400, "bad_request", u"Malformed chunked body"_s);
                continue;
            }
            const std::optional<quint64> size = HttpSyntax::chunkSize(line);
            if (!size)
                return refuse(400, "bad_request", u"Malformed chunked body"_s);
            // Compared before any sum: a chunk size near 2^63 added to the body read so far would
            // overflow and pass the limit.
            const auto received = static_cast<quint64>(m_request.body.size());
            // received never exceeds m_maxBodyBytes, since every earlier chunk passed this test,
            // so the subtraction cannot wrap. With a limit of 1024 and 1000 bytes received, a
            // chunk of 30 exceeds the 24 left and is refused.
            if (*size > m_maxBodyBytes || *size > m_maxBodyBytes - received)
                return refuse(413, "request_too_large",
                              u"Request body is larger than %1 bytes"_s.arg(m_maxBodyBytes));
            m_remaining = *size;
            m_state = *size == 0 ? State::ChunkTrailer : State::ChunkData;
            continue;
        }
        case State::ChunkData:
            // When fewer than 2 bytes follow the data, a later call comes back here; takeBody
            // returns true at once with nothing left to take, and the CRLF is checked then.
            if (!takeBody() || m_input.bytesAvailable() < 2)
                return Event::NeedMore;
            if (m_input.read(2) != "\r\n")
                return refuse(400, "bad_request", u"Malformed chunked body"_s);
            m_state = State::ChunkSize;
            continue;
        case State::Done:
            return Event::Request;
        case State::Refused:
            return Event::Refused;
        }
    }
}

bool RequestReader::takeBody() {
    // Taken as it arrives: the read buffer holds a head at most, never a whole body.
    const auto take = std::min(static_cast<quint64>(m_input.bytesAvailable()), m_remaining);
    if (take > 0) {
        m_request.body += m_input.read(static_cast<qint64>(take));
        m_remaining -= take;
    }
    return m_remaining == 0;
}

bool RequestReader::parseHead(const QByteArray &head) {
    // Starts from an empty request, so parsing the same head again while in HeadParsed does not
    // append its headers twice.
    m_request = HttpRequest();
    auto malformed = [this](const QString &what) {
        refuse(400, "bad_request", what);
        return false;
    };
    // Lines end in CRLF; a CR or LF anywhere else is refused rather than read as a line end.
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const bool last = i + 1 == lines.size();
        const QByteArray &line = lines[i];
        // The head excludes its final CRLF, so only the last line ends without CR; every other
        // line must end in exactly one CR. "Host: a\r\nX: b" passes, while "Host: a\nX: b" is
        // refused.
        if ((!last && !line.endsWith('\r')) || line.chopped(last ? 0 : 1).contains('\r'))
            return malformed(u"Malformed line ending"_s);
    }
    const QByteArray requestLine = lines.first().chopped(lines.size() > 1 ? 1 : 0);
    // The split is on single spaces, so "GET  / HTTP/1.1" with two spaces gives four parts and is
    // refused.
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
    // Only the path is percent-decoded, after the split on '?', so an encoded "%3F" in the path
    // does not start a query.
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
        // The values of all Transfer-Encoding lines are joined and then split, so "gzip" and
        // "chunked" on separate lines give two codings, just like "gzip, chunked", and are
        // refused.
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
    // HTTP/1.0 closes unless it asks for keep-alive; HTTP/1.1 stays open unless it asks for close.
    m_closeAfter =
        http10 ? !HttpSyntax::hasToken(connection, "keep-alive") : HttpSyntax::hasToken(connection, "close");
    return true;
}

} // namespace plimzet::server
