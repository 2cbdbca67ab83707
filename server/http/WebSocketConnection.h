#pragma once

#include <QByteArray>
#include <QObject>
#include <QWebSocketProtocol>

class QTcpSocket;

namespace plimzet::server {

// The server side of one WebSocket (RFC 6455) on a connection whose upgrade has been answered:
// text messages in and out, binary messages read and dropped, pings answered with pongs. Frames
// from the client may be fragmented and interleaved with control frames. A malformed frame
// (an unmasked client frame, reserved bits or opcodes, an oversized or fragmented control frame, a
// continuation out of place) closes with 1002, invalid UTF-8 in a text message with 1007, a message above the
// limit with 1009. A close from the client is answered with its code and the connection ends; close() sends
// ours and ends the connection once the frame is out, as the client need not answer it.
//
// A frame is handled only once all of it has arrived, however the network splits it; a frame that
// arrives slowly costs time linear in its size.
//
// Kept small on purpose, as a server holds thousands of them: no buffer survives a read but the
// start of a frame not complete yet, and
// frames go straight to the kernel; only what it does not take at once (a slow reader) waits in
// the socket's own buffer.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the socket; its unread bytes (if any) are the client's first frames,
    // read once the event loop runs, so that the new owner can connect to textReceived first.
    explicit WebSocketConnection(QTcpSocket *socket, QObject *parent = nullptr);

    void setMaxMessageBytes(qint64 bytes) { m_maxMessageBytes = bytes; }
    // A client that does not read: once more than this waits to be written, it is sent a close
    // (1008) behind what is queued and let go, and aborted if it has not read even that within a
    // few seconds. Nothing more is queued for it meanwhile, so it costs nobody else.
    void setMaxBufferedBytes(qint64 bytes) { m_maxBufferedBytes = bytes; }
    bool isConnected() const; // the connection is open and no close was sent
    void sendText(QByteArrayView utf8);
    void close(QWebSocketProtocol::CloseCode code, const QString &reason);

    // Writes bytes to the socket, straight to the kernel while nothing waits in the socket's own
    // buffer: that buffer keeps a 32 KB block for the life of a connection once it is used.
    static void writeDirect(QTcpSocket &socket, QByteArrayView bytes);

Q_SIGNALS:
    void textReceived(const QByteArray &utf8);
    void disconnected();

private:
    enum class Message : quint8 { None, Text, Binary };

    void readFrames();
    // Handles one complete frame; may close the connection, and its textReceived may delete it.
    void handleFrame(quint8 opcode, bool final, QByteArray payload);
    void answerClose(const QByteArray &payload);
    void closeWith(quint16 code, const QString &reason);
    void sendFrame(quint8 opcode, QByteArrayView payload);
    void cutOff();

    QTcpSocket *m_socket;
    QByteArray m_partial; // the start of a frame not complete yet
    quint64 m_needed = 0; // bytes m_partial must hold before a frame in it can be complete
    QByteArray m_message; // the fragments of a message not complete yet
    qint64 m_maxMessageBytes = 1024 * 1024;
    qint64 m_maxBufferedBytes = 4 * 1024 * 1024;
    Message m_messageType = Message::None;
    bool m_closeSent = false;
};

} // namespace plimzet::server
