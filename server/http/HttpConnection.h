#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>

class QTcpSocket;

namespace plimzet::server {

class HttpServer;

// One client connection: an incremental HTTP/1.1 parser over the socket's own buffer (bytes are
// only consumed once a request is recognised, so what follows an upgrade request's head is left
// to the WebSocket it becomes),
// and a queue that writes answers in request order however the handlers finish. Memory per
// connection is bounded: unread input to a request head, unread answers to about 1 MiB (beyond
// that the next requests wait for the client to read), bodies to the server's body limit.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, HttpServer &server);

    // Answer bytes as written for a response (status line, headers with CORS and Content-Length).
    static QByteArray serialize(const HttpResponse &response, bool headRequest, bool close);

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkTrailer, Closing };
    // An answer waits in its slot until those before it are written; it is serialised only then,
    // when it is known whether it is the last before the connection closes.
    struct Slot {
        bool ready = false;
        bool close = false; // the request asked for it, or the answer is a refusal
        bool headRequest = false;
        HttpResponse response;
    };

    void process();
    bool step(); // false when more bytes are needed or parsing must pause
    bool parseHead(const QByteArray &head);
    // Moves what has arrived of the body (or chunk) into the request; true once all of it is in.
    bool takeBody(qint64 available);
    void finishRequest();
    void refuse(int status, const QByteArray &code, const QString &message);
    void enqueue(HttpRequest request);
    QCoro::Task<void> run(HttpRequest request, quint64 sequence, bool close, QElapsedTimer clock);
    void report(const HttpRequest &request, QString route, int status, const QElapsedTimer &clock) const;
    // Fills the request's slot; a slot that is gone (the connection closed meanwhile) is ignored.
    void deliver(quint64 sequence, HttpResponse response, bool headRequest, bool close);
    void flush();
    void closeGracefully();
    // Times the arrival of a request's head and body against the server's limits (408 when late).
    void watchArrival();
    void checkArrival();

    QTcpSocket *m_socket;
    HttpServer &m_server;
    State m_state = State::Head;
    HttpRequest m_request;
    bool m_closeAfter = false;
    bool m_chunked = false; // the request's body framing, from parseHead
    // Sizes from the client are unsigned and checked against the body limit before any sum.
    quint64 m_bodyLength = 0; // its Content-Length when not chunked
    quint64 m_remaining = 0;
    std::deque<Slot> m_slots;
    quint64 m_firstSequence = 0;
    bool m_writePaused = false; // requests wait while the client leaves too many answers unread
    bool m_processing = false;
    bool m_processAgain = false;
    QTimer m_idle; // closes a connection that sends nothing while nothing is pending
    enum class Phase { Head, Body };
    Phase m_phase = Phase::Head;
    QElapsedTimer m_arrival; // since the first byte of the head, or the end of the head
    QTimer m_arrivalCheck;
    QElapsedTimer m_clock; // since the end of the current request's head
};

} // namespace plimzet::server
