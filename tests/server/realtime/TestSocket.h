#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QWebSocket>
#include <functional>
#include <optional>

// One frame as received, decoded by the test itself so that the wire format is checked
// independently of the server's codec: arrays for vsn 2.0.0, objects for 1.0.0.
struct TestFrame {
    QJsonValue joinRef;
    QJsonValue ref;
    QString topic;
    QString event;
    QJsonObject payload;
    QString raw;
};

// A client socket to the test backend's /realtime/v1/websocket, waiting for frames with a local
// event loop.
class TestSocket {
public:
    // vsn empty: no vsn parameter. key empty: no apikey parameter. Frames are arrays unless vsn is
    // 1.0.0, or as `arrays` says.
    // `port` 0 is the fixture's server, another one a server on 127.0.0.1 of the test's own.
    TestSocket(const QString &vsn, const QByteArray &key, std::optional<bool> arrays = std::nullopt,
               quint16 port = 0);

    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool arrays() const { return m_arrays; }
    // Waits until the server closes the socket; the close reason, or nullopt on a timeout.
    std::optional<QString> waitClosed(int timeoutMs = 3000);

    void send(const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic, const QString &event,
              const QJsonObject &payload);
    void sendText(const QString &text) { m_socket.sendTextMessage(text); }
    void sendBinary(const QByteArray &bytes) { m_socket.sendBinaryMessage(bytes); }

    // The first frame not yet taken that passes the predicate (any frame without one); nullopt when
    // none arrives within the time.
    std::optional<TestFrame> next(const std::function<bool(const TestFrame &)> &wanted = {},
                                  int timeoutMs = 3000);
    std::optional<TestFrame> nextOn(const QString &topic, const QString &event, int timeoutMs = 3000);

    // Sends phx_join and returns the reply (ref "1" on join_ref "1" unless given).
    TestFrame join(const QString &topic, const QJsonArray &changes, const QByteArray &accessToken = {},
                   const QJsonObject &extraConfig = {}, const QString &joinRef = QStringLiteral("1"));

private:
    void received(const QString &text);

    QString m_vsn;
    bool m_arrays;
    QWebSocket m_socket;
    QList<TestFrame> m_frames;
};
