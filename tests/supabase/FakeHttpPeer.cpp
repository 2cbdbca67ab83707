/*
 * Runs a scripted HTTP/1.1 server on localhost that records each complete request and answers it
 * with the next queued reply. When the queue is empty it answers with a default 200 and an empty
 * body. Bytes are buffered per socket until the headers and the announced body have both arrived.
 * A reply can also drop the connection, send nothing, or cut the body short and then either reset
 * or stall the connection.
 */
#include "FakeHttpPeer.h"

#include <QTcpSocket>

FakeHttpPeer::FakeHttpPeer() {
    // Port 0 lets the operating system choose a free port, which url() then reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
            // Each socket's buffer is dropped when the client disconnects, so a later connection
            // starts with an empty buffer.
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

FakeHttpPeer::~FakeHttpPeer() {
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>()) {
        // Disconnecting from this first keeps the disconnected handler from touching m_buffers
        // while the peer is being destroyed.
        socket->disconnect(this);
        delete socket;
    }
}

QUrl FakeHttpPeer::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void FakeHttpPeer::enqueue(Reply reply) {
    m_replies.append(std::move(reply));
}

// Each call handles at most one request; bytes of any further request stay in the buffer until the
// next readyRead. Headers are parsed again on every call until the whole body is present.
void FakeHttpPeer::readFrom(QTcpSocket *socket) {
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return;
    }
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    Received request;
    // The request line is split on spaces into method and target, and trimming removes the
    // trailing \r.
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype contentLength = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append(name, value);
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            contentLength = value.toLongLong();
        }
    }
    // With Content-Length 5 and headers ending at offset 40, the request is handled only once at
    // least 49 bytes (40 + 4 + 5) are buffered.
    if (buffer.size() < headerEnd + 4 + contentLength) {
        return;
    }
    request.body = buffer.mid(headerEnd + 4, contentLength);
    buffer.remove(0, headerEnd + 4 + contentLength);
    m_received.append(request);

    // A reply is taken only once a request is complete, so the queue lines up one-to-one with
    // requests in order of arrival.
    const Reply reply = m_replies.isEmpty() ? Reply{} : m_replies.takeFirst();
    if (reply.silent) {
        return;
    }
    if (reply.hangUp) {
        socket->abort();
        return;
    }
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
    for (const auto &[name, value] : reply.headers.entries()) {
        out += name + ": " + value + "\r\n";
    }
    // Content-Length always announces the full body, even when only a prefix is sent, so the
    // client keeps expecting the missing bytes.
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" +
           reply.body.left(reply.truncateBodyAt.value_or(reply.body.size()));
    socket->write(out);
    // A stalled reply returns and leaves the socket open, so the client can only give up through
    // its own timeout.
    if (reply.truncateBodyAt && reply.stallMidBody) {
        return;
    }
    if (reply.truncateBodyAt) {
        // Let the partial body leave before the reset, so the client sees the status first.
        socket->flush();
        socket->waitForBytesWritten(1000);
        socket->abort();
        return;
    }
    // Every other reply closes the connection after sending, matching the Connection: close
    // header.
    socket->disconnectFromHost();
}
