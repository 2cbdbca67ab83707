/*
 * Implements the test client socket. The constructor opens a WebSocket to the realtime endpoint
 * and blocks until it connects, fails or times out, and every text message is decoded into a
 * TestFrame and queued. next() hands out queued frames that pass a predicate, spinning a local
 * event loop until one arrives, the deadline passes or the socket drops; nextOn() and join() are
 * built on it. send() and received() both follow the array-or-object format fixed once in the
 * constructor.
 */
#include "realtime/TestSocket.h"

#include "TestBackend.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TestSocket::TestSocket(const QString &vsn, const QByteArray &key, std::optional<bool> arrays, quint16 port)
    : m_vsn(vsn), m_arrays(arrays.value_or(vsn != u"1.0.0")) {
    QUrl url(port == 0 ? TestBackend::url() : u"http://127.0.0.1:%1"_s.arg(port));
    // The backend URL is http, so only its scheme is switched to ws before the path and query are
    // set.
    url.setScheme(u"ws"_s);
    url.setPath(u"/realtime/v1/websocket"_s);
    QUrlQuery query;
    if (!key.isEmpty())
        query.addQueryItem(u"apikey"_s, QString::fromUtf8(key));
    if (!vsn.isEmpty())
        query.addQueryItem(u"vsn"_s, vsn);
    url.setQuery(query);
    // Connected before open() so no message sent right after the handshake is lost. Qt calls slots
    // in connection order, so this slot runs before any waiting loop's quit and the frame is
    // already queued when that loop returns.
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived,
                     [this](const QString &text) { received(text); });

    // The constructor returns alike on connect, disconnect or after three seconds; callers check
    // isOpen().
    QEventLoop loop;
    QObject::connect(&m_socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    m_socket.open(url);
    loop.exec();
}

void TestSocket::received(const QString &text) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    TestFrame frame;
    frame.raw = text;
    // A frame is accepted only with exactly five elements or keys in the expected form. Anything
    // else, such as an object with an extra key or an array while objects are expected, is
    // recorded as a test failure and not queued.
    if (arrays() && document.isArray() && document.array().size() == 5) {
        const QJsonArray array = document.array();
        frame = {array[0], array[1], array[2].toString(), array[3].toString(), array[4].toObject(), text};
    } else if (!arrays() && document.isObject() && document.object().size() == 5) {
        const QJsonObject object = document.object();
        frame = {object.value(u"join_ref"),           object.value(u"ref"),
                 object.value(u"topic").toString(),   object.value(u"event").toString(),
                 object.value(u"payload").toObject(), text};
    } else {
        ADD_FAILURE() << "frame not in the format of vsn " << m_vsn.toStdString() << ": "
                      << text.toStdString();
        return;
    }
    m_frames.append(frame);
}

std::optional<QString> TestSocket::waitClosed(int timeoutMs) {
    // A socket that is already closed is not waited on, so its close reason is returned at once.
    if (m_socket.state() != QAbstractSocket::UnconnectedState) {
        QEventLoop loop;
        QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        return std::nullopt;
    return m_socket.closeReason();
}

void TestSocket::send(const QJsonValue &joinRef, const QJsonValue &ref, const QString &topic,
                      const QString &event, const QJsonObject &payload) {
    // The same five fields go out as a positional array or as a keyed object, matching what
    // received() expects back.
    const QJsonDocument document = arrays() ? QJsonDocument(QJsonArray{joinRef, ref, topic, event, payload})
                                            : QJsonDocument(QJsonObject{{u"join_ref"_s, joinRef},
                                                                        {u"ref"_s, ref},
                                                                        {u"topic"_s, topic},
                                                                        {u"event"_s, event},
                                                                        {u"payload"_s, payload}});
    m_socket.sendTextMessage(QString::fromUtf8(document.toJson(QJsonDocument::Compact)));
}

std::optional<TestFrame> TestSocket::next(const std::function<bool(const TestFrame &)> &wanted,
                                          int timeoutMs) {
    // One deadline for the whole call, so wake-ups caused by unwanted frames do not extend the
    // timeout.
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(timeoutMs);
    while (true) {
        // Queued frames are scanned in arrival order before any waiting. The first match is
        // removed from the queue, while frames that do not match stay for later calls.
        for (qsizetype i = 0; i < m_frames.size(); ++i)
            if (!wanted || wanted(m_frames[i]))
                return m_frames.takeAt(i);
        // Frames queued before a close are still returned above; only when none matches does an
        // expired deadline or a socket no longer connected end the wait.
        if (!deadline.isActive() || m_socket.state() != QAbstractSocket::ConnectedState)
            return std::nullopt;
        // A fresh loop per round wakes on a new message, a disconnect or the deadline, and then
        // the queue is scanned again.
        QEventLoop loop;
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &loop, &QEventLoop::quit);
        QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

std::optional<TestFrame> TestSocket::nextOn(const QString &topic, const QString &event, int timeoutMs) {
    return next([&](const TestFrame &frame) { return frame.topic == topic && frame.event == event; },
                timeoutMs);
}

TestFrame TestSocket::join(const QString &topic, const QJsonArray &changes, const QByteArray &accessToken,
                           const QJsonObject &extraConfig, const QString &joinRef) {
    // Default join config: broadcast and presence off, the requested postgres_changes list, a
    // non-private channel.
    QJsonObject config{{u"broadcast"_s, QJsonObject{{u"ack"_s, false}, {u"self"_s, false}}},
                       {u"presence"_s, QJsonObject{{u"key"_s, u""_s}, {u"enabled"_s, false}}},
                       {u"postgres_changes"_s, changes},
                       {u"private"_s, false}};
    // insert replaces existing keys, so extraConfig can override any default entry as well as add
    // new ones.
    for (auto it = extraConfig.begin(); it != extraConfig.end(); ++it)
        config.insert(it.key(), it.value());
    QJsonObject payload{{u"config"_s, config}, {u"version"_s, u"realtime-js/2.11.0"_s}};
    if (!accessToken.isEmpty())
        payload.insert(u"access_token"_s, QString::fromUtf8(accessToken));
    // join_ref and ref are both joinRef, so the reply is picked out by a ref equal to that string.
    send(joinRef, joinRef, topic, u"phx_join"_s, payload);
    const auto reply = next([&](const TestFrame &frame) {
        return frame.topic == topic && frame.event == u"phx_reply" && frame.ref == QJsonValue(joinRef);
    });
    // Without a reply the failure is recorded and a default frame is returned, whose topic and
    // event are empty.
    if (!reply) {
        ADD_FAILURE() << "no reply to the join of " << topic.toStdString();
        return {};
    }
    return *reply;
}
