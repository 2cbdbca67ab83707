#include "WebSocketConnection.h"

#include "Logging.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <sys/socket.h>
#include <utility>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;
using CloseCode = QWebSocketProtocol::CloseCode;

namespace {

constexpr int kCutOffLingerMs = 5000; // how long a client that did not read gets to read our close

enum Opcode : quint8 { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

// Codes a peer may send in a close frame: not the reserved ones, nor those only for reporting.
bool isValidCloseCode(quint16 code) {
    return code >= 1000 && code < 5000 && code != 1004 && code != 1005 && code != 1006 &&
           (code < 1012 || code >= 3000);
}

} // namespace

WebSocketConnection::WebSocketConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket) {
    m_socket->setParent(this);
    connect(m_socket, &QTcpSocket::readyRead, this, &WebSocketConnection::readFrames);
    connect(m_socket, &QTcpSocket::disconnected, this, &WebSocketConnection::disconnected);
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &WebSocketConnection::readFrames, Qt::QueuedConnection);
}

bool WebSocketConnection::isConnected() const {
    return !m_closeSent && m_socket->state() == QAbstractSocket::ConnectedState;
}

void WebSocketConnection::writeDirect(QTcpSocket &socket, QByteArrayView bytes) {
    qsizetype sent = 0;
    if (socket.bytesToWrite() == 0 && socket.state() == QAbstractSocket::ConnectedState) {
        const ssize_t written = ::send(static_cast<int>(socket.socketDescriptor()), bytes.data(),
                                       static_cast<size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A failure (a full send buffer, a broken connection) leaves the bytes to the socket,
        // which retries when writable and reports a broken connection itself.
        if (written > 0)
            sent = written;
    }
    if (sent < bytes.size())
        socket.write(bytes.data() + sent, bytes.size() - sent);
}

void WebSocketConnection::sendText(QByteArrayView utf8) {
    if (isConnected())
        sendFrame(Text, utf8);
}

void WebSocketConnection::sendFrame(quint8 opcode, QByteArrayView payload) {
    const auto size = static_cast<quint64>(payload.size());
    QByteArray frame;
    frame.reserve(payload.size() + 10);
    frame.append(static_cast<char>(0x80 | opcode));
    if (size < 126) {
        frame.append(static_cast<char>(size));
    } else if (size <= 0xFFFF) {
        frame.append(static_cast<char>(126));
        for (int shift = 8; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((size >> shift) & 0xFF));
    } else {
        frame.append(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((size >> shift) & 0xFF));
    }
    frame.append(payload);
    writeDirect(*m_socket, frame);
    if (!m_closeSent && m_socket->bytesToWrite() > m_maxBufferedBytes)
        cutOff();
}

void WebSocketConnection::cutOff() {
    qCInfo(lcHttp, "closing a WebSocket whose client does not read (%lld bytes waiting)",
           static_cast<long long>(m_socket->bytesToWrite()));
    close(QWebSocketProtocol::CloseCodePolicyViolated, u"The client did not read its messages in time."_s);
    const QPointer<QTcpSocket> socket(m_socket);
    QTimer::singleShot(kCutOffLingerMs, this, [socket] {
        if (socket)
            socket->abort();
    });
}

void WebSocketConnection::close(CloseCode code, const QString &reason) {
    closeWith(static_cast<quint16>(code), reason);
}

void WebSocketConnection::closeWith(quint16 code, const QString &reason) {
    if (m_closeSent)
        return;
    m_closeSent = true;
    // A control frame carries at most 125 bytes: the code and 123 of the reason.
    QByteArray payload;
    payload.append(static_cast<char>(code >> 8));
    payload.append(static_cast<char>(code & 0xFF));
    payload.append(reason.toUtf8().left(123));
    sendFrame(Close, payload);
    m_partial = QByteArray();
    m_needed = 0;
    m_message = QByteArray();
    m_messageType = Message::None;
    // Ends the connection once what is still queued (a slow reader) has been written.
    m_socket->disconnectFromHost();
}

void WebSocketConnection::answerClose(const QByteArray &payload) {
    // A plain number: codes 3000-4999 are valid on the wire but not values of Qt's enum.
    quint16 code = QWebSocketProtocol::CloseCodeNormal;
    QString reason;
    if (payload.size() == 1) {
        code = QWebSocketProtocol::CloseCodeProtocolError;
        reason = u"Payload of close frame is too small."_s;
    } else if (payload.size() >= 2) {
        const auto received =
            static_cast<quint16>((static_cast<quint8>(payload[0]) << 8) | static_cast<quint8>(payload[1]));
        const QByteArrayView text = QByteArrayView(payload).sliced(2);
        if (!text.isValidUtf8()) {
            code = QWebSocketProtocol::CloseCodeWrongDatatype;
            reason = u"Invalid UTF-8 code encountered."_s;
        } else if (!isValidCloseCode(received)) {
            code = QWebSocketProtocol::CloseCodeProtocolError;
            reason = u"Invalid close code %1 detected."_s.arg(received);
        } else {
            code = received;
            reason = QString::fromUtf8(text);
        }
    }
    closeWith(code, reason);
}

void WebSocketConnection::readFrames() {
    if (m_closeSent) {
        m_socket->skip(m_socket->bytesAvailable());
        return;
    }
    // Reading exactly what is buffered hands the socket's 16 KB read block over to this array, to
    // be freed on return; readAll() would copy out of it and leave it to the socket for good.
    if (m_partial.isEmpty())
        m_partial = m_socket->read(m_socket->bytesAvailable());
    else
        m_partial.append(m_socket->read(m_socket->bytesAvailable()));
    // A frame that arrives slowly is appended to, not parsed again, until all of it is here: the
    // cost stays linear in the bytes received.
    if (static_cast<quint64>(m_partial.size()) < m_needed)
        return;
    const QByteArray data = std::exchange(m_partial, QByteArray());
    m_needed = 0;
    const QPointer self(this);
    qsizetype at = 0;
    while (at < data.size()) {
        const auto *bytes = reinterpret_cast<const quint8 *>(data.constData() + at);
        const auto available = static_cast<quint64>(data.size() - at);
        if (available < 2) {
            m_needed = 2;
            break;
        }
        const bool final = bytes[0] & 0x80;
        const quint8 opcode = bytes[0] & 0x0F;
        const bool masked = bytes[1] & 0x80;
        quint64 length = bytes[1] & 0x7F;
        // The header is parsed only once all of it is here, the masking key included.
        const quint64 header = (length == 126 ? 4 : length == 127 ? 10 : 2) + (masked ? 4 : 0);
        if (available < header) {
            m_needed = header;
            break;
        }
        if (length == 126) {
            length = (quint64(bytes[2]) << 8) | bytes[3];
        } else if (length == 127) {
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | bytes[i];
        }
        const bool control = opcode & 0x8;
        if (bytes[0] & 0x70) {
            close(QWebSocketProtocol::CloseCodeProtocolError, u"Rsv field is non-zero"_s);
            return;
        }
        if (!masked) {
            close(QWebSocketProtocol::CloseCodeProtocolError, u"A client frame must be masked."_s);
            return;
        }
        if (opcode != Continuation && opcode != Text && opcode != Binary && opcode != Close &&
            opcode != Ping && opcode != Pong) {
            close(QWebSocketProtocol::CloseCodeProtocolError, u"Invalid opcode detected: %1"_s.arg(opcode));
            return;
        }
        if (control && (!final || length > 125)) {
            close(QWebSocketProtocol::CloseCodeProtocolError,
                  u"Control frames cannot be fragmented nor carry more than 125 bytes."_s);
            return;
        }
        // Refused from its header, before its payload is buffered.
        if (!control && length > static_cast<quint64>(m_maxMessageBytes - m_message.size())) {
            close(QWebSocketProtocol::CloseCodeTooMuchData, u"Received message is too big."_s);
            return;
        }
        if (available - header < length) {
            m_needed = header + length;
            break;
        }
        const quint8 *mask = bytes + header - 4;
        QByteArray payload = data.mid(at + static_cast<qsizetype>(header), static_cast<qsizetype>(length));
        char *out = payload.data();
        for (qsizetype i = 0; i < payload.size(); ++i)
            out[i] = static_cast<char>(out[i] ^ mask[i % 4]);
        at += static_cast<qsizetype>(header + length);
        handleFrame(opcode, final, std::move(payload));
        if (!self || m_closeSent)
            return;
    }
    if (at < data.size())
        m_partial = at == 0 ? data : data.sliced(at);
}

void WebSocketConnection::handleFrame(quint8 opcode, bool final, QByteArray payload) {
    switch (opcode) {
    case Ping:
        sendFrame(Pong, payload);
        return;
    case Pong:
        return;
    case Close:
        answerClose(payload);
        return;
    case Continuation:
        if (m_messageType == Message::None) {
            close(QWebSocketProtocol::CloseCodeProtocolError,
                  u"Received Continuation frame, while there is nothing to continue."_s);
            return;
        }
        m_message += payload;
        break;
    default:
        if (m_messageType != Message::None) {
            close(QWebSocketProtocol::CloseCodeProtocolError,
                  u"All data frames after the initial data frame must have opcode 0 (continuation)."_s);
            return;
        }
        m_messageType = opcode == Text ? Message::Text : Message::Binary;
        m_message = std::move(payload);
        break;
    }
    if (!final)
        return;
    const Message type = std::exchange(m_messageType, Message::None);
    const QByteArray message = std::exchange(m_message, QByteArray());
    if (type == Message::Binary)
        return;
    if (!QByteArrayView(message).isValidUtf8()) {
        close(QWebSocketProtocol::CloseCodeWrongDatatype, u"Invalid UTF-8 code encountered."_s);
        return;
    }
    // Last: a receiver may close or even delete this connection.
    Q_EMIT textReceived(message);
}

} // namespace plimzet::server
