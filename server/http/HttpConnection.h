#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"
#include "RequestReader.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>

class QTcpSocket;

namespace plimzet::server {

class HttpServer;

// One client connection: its RequestReader reads requests from the socket's own buffer, and a queue
// writes their answers in request order however the handlers finish, each with the CORS policy
// applied. Memory per connection is bounded: unread input to a request head, unread answers to
// about 1 MiB (beyond that the next requests wait for the client to read), bodies to the server's
// body limit. A request head or body arriving too slowly is answered 408 and the connection closes.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, HttpServer &server);

private:
    // An answer waits in its slot until those before it are written; it is serialised only then,
    // when it is known whether it is the last before the connection closes.
    struct Slot {
        bool ready = false;
        bool close = false; // the request asked for it, or the answer is a refusal
        bool headRequest = false;
        HttpResponse response;
    };

    void process();
    bool step(); // false when more bytes are needed or reading must pause
    // A parsed head: an upgrade is handed over, any other request goes on to its body.
    bool startRequest();
    void upgrade();
    void finishRequest();
    void refuse(int status, const QByteArray &code, const QString &message);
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
    RequestReader m_reader;
    bool m_closing = false; // nothing more is read: the last answer is owed or written
    std::deque<Slot> m_slots;
    quint64 m_firstSequence = 0;
    bool m_writePaused = false; // requests wait while the client leaves too many answers unread
    bool m_processing = false;
    bool m_processAgain = false;
    QTimer m_idle; // closes a connection that sends nothing while nothing is pending
    RequestReader::Progress m_phase = RequestReader::Progress::Head;
    QElapsedTimer m_arrival; // since the first byte of the head, or the end of the head
    QTimer m_arrivalCheck;
    QElapsedTimer m_clock; // since the end of the current request's head
};

} // namespace plimzet::server
