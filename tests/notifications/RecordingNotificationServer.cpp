/*
 * Implements the test notification server. The constructor opens a private session-bus connection,
 * exports the slots at the standard path and claims the service name; the destructor undoes these
 * steps in reverse order. GetServerInformation and Notify record each call, then either reply
 * normally or let deferAnswer hold the reply back, sending it after a delay or never. invokeAction
 * sends the two signals a server emits when a user clicks.
 */
#include "RecordingNotificationServer.h"

#include <QDBusMessage>
#include <QTimer>
#include <QUuid>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// A unique name matters because connectToBus returns an existing connection when the name is
// already in use, so each server would otherwise share its predecessor's connection.
QString uniqueConnectionName() {
    return QStringLiteral("recording-notification-server-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

RecordingNotificationServer::RecordingNotificationServer(Answer answer, std::chrono::milliseconds delay)
    : m_connectionName(uniqueConnectionName()),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)), m_answer(answer),
      m_delay(delay) {
    // Registered only if connecting, exporting and claiming the name all succeed; evaluation stops
    // at the first failure.
    m_registered = m_bus.isConnected() &&
                   m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                   m_bus.registerService(kService);
}

RecordingNotificationServer::~RecordingNotificationServer() {
    m_bus.unregisterService(kService);
    m_bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Returns true when the reply is withheld. The reply is built now because message() is valid only
// during the call; the timer's context object drops the send if the server is destroyed first. For
// `never`, no reply is sent and the caller must time out.
bool RecordingNotificationServer::deferAnswer(const QList<QVariant> &arguments) {
    if (m_answer == Answer::atOnce) {
        return false;
    }
    setDelayedReply(true);
    if (m_answer == Answer::late) {
        const QDBusMessage reply = message().createReply(arguments);
        QDBusConnection bus = m_bus;
        QTimer::singleShot(m_delay, this, [bus, reply]() mutable { bus.send(reply); });
    }
    return true;
}

QString RecordingNotificationServer::GetServerInformation(QString &vendor, QString &version,
                                                          QString &specVersion) {
    ++m_informationRequests;
    vendor = QStringLiteral("Plimzet tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    const QString name = QStringLiteral("recording-notification-server");
    // Reply arguments follow D-Bus order: the return value first, then the out-parameters.
    deferAnswer({name, vendor, version, specVersion});
    return name;
}

// Always answers at once, whatever m_answer is; "actions" is listed only after
// setShowsActions(true).
QStringList RecordingNotificationServer::GetCapabilities() {
    QStringList capabilities{QStringLiteral("body")};
    if (m_showsActions)
        capabilities.append(QStringLiteral("actions"));
    return capabilities;
}

// Ids are not checked, so unknown ids such as 999 are broadcast as well.
void RecordingNotificationServer::invokeAction(uint id, const QString &action) {
    QDBusMessage invoked = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.Notifications"),
                                                      QStringLiteral("ActionInvoked"));
    invoked << id << action;
    m_bus.send(invoked);
    // 2: dismissed by the user.
    QDBusMessage closed = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.Notifications"),
                                                     QStringLiteral("NotificationClosed"));
    closed << id << uint(2);
    m_bus.send(closed);
}

uint RecordingNotificationServer::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                                         const QString &summary, const QString &body,
                                         const QStringList &actions, const QVariantMap &hints,
                                         int expireTimeout) {
    m_received.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    // Ids start at 1 and rise by one per notification; replacesId is ignored, so every post gets a
    // new id.
    const uint id = ++m_lastId;
    deferAnswer({id});
    return id;
}

void RecordingNotificationServer::CloseNotification(uint) {}
