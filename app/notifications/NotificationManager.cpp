/*
 * Talks to the desktop notification server over D-Bus and keeps the topics of the notifications it
 * posted. post() first runs ensureAuthorized(), which probes the server with GetServerInformation
 * and updates status. Only after that does it ask GetCapabilities when a topic is given, send
 * Notify, and record the returned id against the topic. The server's ActionInvoked and
 * NotificationClosed signals, subscribed in the constructor, look that id up to emit activated()
 * or to forget it. Every bus call is awaited through QCoro with the answer timeout, and a QPointer
 * guards each resume against the manager having been destroyed meanwhile.
 */
#include "notifications/NotificationManager.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QVariantMap>
#include <algorithm>

namespace plimzet {
namespace {

Q_LOGGING_CATEGORY(lcNotifications, "plimzet.notifications", QtInfoMsg)

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Builds an unsent method call on the fixed notification service, path and interface; callers
// append the arguments with operator<<.
QDBusMessage notificationsCall(const QString &method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

} // namespace

NotificationManager::NotificationManager(QDBusConnection bus, Launcher launcher,
                                         std::chrono::milliseconds answerTimeout, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_launcher(std::move(launcher)),
      m_answerTimeout(answerTimeout) {
    // Without a connection no signal is subscribed, so activated() can never fire, and
    // serverAnswers() reports false without making a call.
    if (!m_bus.isConnected())
        return;
    // The slot signatures follow each signal's arguments: the notification id and action key for
    // ActionInvoked, then the id and close reason for NotificationClosed.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

void NotificationManager::actionInvoked(uint id, const QString &action) {
    const auto found = m_topics.constFind(id);
    // Another program's notification, or one this manager no longer knows.
    if (found == m_topics.constEnd())
        return;
    // The topic stored by post() goes out with the action key, which is "default" for a click on
    // the notification itself.
    emit activated(*found, action);
}

// The close reason is ignored, so any close frees the entry whatever its cause; an id not in the
// hash is a no-op.
void NotificationManager::notificationClosed(uint id, uint) {
    m_topics.remove(id);
}

// The reply's first argument is the server's capability list; no reply, an error reply or a reply
// with no arguments all count as no actions.
QCoro::Task<bool> NotificationManager::showsActions() {
    const QDBusPendingCall pending =
        m_bus.asyncCall(notificationsCall(QStringLiteral("GetCapabilities")), int(m_answerTimeout.count()));
    const QDBusMessage answer = co_await pending;
    co_return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() &&
        answer.arguments().constFirst().toStringList().contains(QStringLiteral("actions"));
}

NotificationManager &NotificationManager::shared() {
    // Never destroyed: it lives for the process, and tearing down a bus connection after the
    // application object is gone is not safe.
    static NotificationManager *manager = new NotificationManager(QDBusConnection::sessionBus());
    return *manager;
}

// Emits only on a real change, so repeated probes with the same outcome stay silent.
void NotificationManager::setStatus(Status status) {
    if (m_status != status) {
        m_status = status;
        emit statusChanged(status);
    }
}

QCoro::Task<bool> NotificationManager::serverAnswers() {
    if (!m_bus.isConnected()) {
        co_return false;
    }
    // Any reply counts: its content is never read, only that the server answered before the
    // timeout.
    const QDBusPendingCall pending = m_bus.asyncCall(
        notificationsCall(QStringLiteral("GetServerInformation")), int(m_answerTimeout.count()));
    const QDBusMessage answer = co_await pending;
    if (answer.type() != QDBusMessage::ReplyMessage) {
        qCDebug(lcNotifications) << "No notification server answers:" << answer.errorName()
                                 << answer.errorMessage();
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> NotificationManager::refreshStatus() {
    co_await ensureAuthorized();
}

QCoro::Task<bool> NotificationManager::ensureAuthorized() {
    // Held across the await: if the manager is destroyed while the call is pending, the result is
    // dropped and nothing touches the freed object.
    QPointer<NotificationManager> self(this);
    const bool answers = co_await serverAnswers();
    if (!self) {
        co_return false;
    }
    // A first successful probe moves status from notDetermined to authorized and emits
    // statusChanged once; later successes emit nothing.
    setStatus(answers ? Status::authorized : Status::denied);
    co_return answers;
}

QCoro::Task<void> NotificationManager::post(QString title, QString body, QString topic,
                                            QList<Action> actions) {
    QPointer<NotificationManager> self(this);
    const bool allowed = co_await ensureAuthorized();
    if (!self || !allowed) {
        co_return;
    }
    // Actions a server does not show could never be invoked: they are sent only where it does.
    QStringList actionList;
    // Without a topic no action could be reported back, so no actions are sent and no capability
    // call is made.
    if (!topic.isEmpty()) {
        const bool shows = co_await showsActions();
        if (!self)
            co_return;
        if (shows) {
            // The list alternates key and label; "default" is the action a server fires for a
            // click on the body.
            actionList << QStringLiteral("default") << QStringLiteral("Open");
            for (const Action &action : std::as_const(actions))
                actionList << action.key << action.label;
        }
    }
    QDBusMessage notify = notificationsCall(QStringLiteral("Notify"));
    // app name, replaces id (0: a new notification), icon, summary, body, actions, hints, expiry
    // (-1: the server's default).
    notify << QString::fromLatin1(kAppName) << uint(0) << QString() << title << body << actionList
           << QVariantMap() << int(-1);
    const QDBusPendingCall pending = m_bus.asyncCall(notify, int(m_answerTimeout.count()));
    const QDBusMessage answer = co_await pending;
    if (answer.type() != QDBusMessage::ReplyMessage) {
        qCInfo(lcNotifications) << "The notification was not delivered:" << answer.errorName()
                                << answer.errorMessage();
        co_return;
    }
    // Only notifications with a topic are remembered, and only when the reply carries the new id.
    if (!self || topic.isEmpty() || answer.arguments().isEmpty())
        co_return;
    // A server that never says a notification closed must not make the list grow without end.
    if (self->m_topics.size() >= kTopicsKept)
        self->m_topics.erase(std::min_element(self->m_topics.keyBegin(), self->m_topics.keyEnd()).base());
    self->m_topics.insert(answer.arguments().constFirst().toUInt(), topic);
}

void NotificationManager::openSystemSettings() {
    // settingsCommands() returns two commands on every path, so both indexes exist; the second is
    // tried only when the launcher reports that the first could not start.
    const QList<Command> commands = settingsCommands(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
    if (m_launcher(commands[0].program, commands[0].arguments)) {
        return;
    }
    m_launcher(commands[1].program, commands[1].arguments);
}

QList<NotificationManager::Command> NotificationManager::settingsCommands(const QString &currentDesktop) {
    // Entries are checked in their listed order and compared trimmed and upper-cased. With
    // "ubuntu:GNOME" the first entry matches nothing and the second stops the loop, giving the
    // GNOME commands; "kde" matches KDE.
    for (const QString &desktop : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString name = desktop.trimmed().toUpper();
        if (name == QLatin1String("KDE")) {
            return {{QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}},
                    {QStringLiteral("systemsettings"), {}}};
        }
        if (name == QLatin1String("XFCE")) {
            return {{QStringLiteral("xfce4-notifyd-config"), {}},
                    {QStringLiteral("xfce4-settings-manager"), {}}};
        }
        if (name == QLatin1String("GNOME") || name == QLatin1String("UNITY")) {
            break;
        }
    }
    return {{QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")}},
            {QStringLiteral("gnome-control-center"), {}}};
}

bool NotificationManager::startDetached(const QString &program, const QStringList &arguments) {
    return QProcess::startDetached(program, arguments);
}

} // namespace plimzet
