#pragma once

#include "HttpRequest.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace plimzet::server {

// Reads HTTP/1.1 requests, one at a time, from the unread bytes of a device (a connection's socket,
// or a buffer in a test). Bytes are consumed only once what they belong to is recognised: a head
// stays unread until the caller accepts it, so what follows an upgrade request's head is left for
// the protocol it becomes. Memory is bounded by the caller's read buffer (a head is peeked whole,
// at most kMaxHeadBytes) and by maxBodyBytes, checked before any size is added to another.
//
// Failure is a refusal (status, code, message): after one the reader reads nothing more, since
// where the next request would start is unknown.
class RequestReader {
public:
    static constexpr qsizetype kMaxHeadBytes = 64 * 1024;

    enum class Event {
        NeedMore, // nothing more can be read until more bytes arrive
        Head,     // a whole head is parsed (request()), still unread: acceptHead() goes on
        Request,  // a whole request is read: takeRequest()
        Refused,  // the input breaks the grammar or a limit: refusal()
    };
    // What the reader waits for, for timing what the client still owes.
    enum class Progress { Head, Body, Refused };
    struct Refusal {
        int status = 400;
        QByteArray code;
        QString message;
    };

    RequestReader(QIODevice &input, qint64 maxBodyBytes);

    // Reads as far as the bytes allow and says what stopped it. Asked again after Head without
    // acceptHead(), it parses the same head again.
    Event next();
    // Consumes the parsed head and goes on to its body. A declared body above the limit is refused
    // here (next() then answers Refused).
    void acceptHead();
    // Consumes the parsed head and stops: the bytes after it belong to another protocol.
    void handOver();
    HttpRequest takeRequest();

    // The request being read: its head once Head has been answered, its body as it arrives.
    const HttpRequest &request() const { return m_request; }
    // The parsed head asks for the connection to close after its answer.
    bool closeAfter() const { return m_closeAfter; }
    // The parsed head has a body and asks for "100 Continue" before sending it.
    bool expectsContinue() const;
    const Refusal &refusal() const { return m_refusal; }
    Progress progress() const;

private:
    enum class State { Head, HeadParsed, Body, ChunkSize, ChunkData, ChunkTrailer, Done, Refused };

    bool parseHead(const QByteArray &head);
    // Moves what has arrived of the body (or chunk) into the request; true once all of it is in.
    bool takeBody();
    Event refuse(int status, const QByteArray &code, const QString &message);

    QIODevice &m_input;
    const quint64 m_maxBodyBytes;
    State m_state = State::Head;
    HttpRequest m_request;
    qsizetype m_headBytes = 0; // the parsed head with its blank line, unread until accepted
    bool m_closeAfter = false;
    bool m_chunked = false;
    // Sizes from the client are unsigned and checked against the body limit before any sum.
    quint64 m_bodyLength = 0; // its Content-Length when not chunked
    quint64 m_remaining = 0;
    Refusal m_refusal;
};

} // namespace plimzet::server
