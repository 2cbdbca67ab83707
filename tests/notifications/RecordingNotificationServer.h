#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <chrono>

// A notification server of the tests' own: owns org.freedesktop.Notifications on the session bus
// through a connection of its own (so calls to it really travel through the bus), records every
// Notify exactly as it arrived, and answers at once, after a delay, or never. It can play a click
// on a notification or one of its actions (ActionInvoked, then NotificationClosed).
class RecordingNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    enum class Answer { atOnce, late, never };
    struct Notification {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        bool operator==(const Notification &) const = default;
    };

    explicit RecordingNotificationServer(Answer answer = Answer::atOnce,
                                         std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~RecordingNotificationServer() override;

    bool isRegistered() const { return m_registered; }
    // Whether the server says it shows actions (the "actions" capability); it does not by default.
    void setShowsActions(bool shows) { m_showsActions = shows; }
    // The person clicked notification `id` (action "default") or one of its actions.
    void invokeAction(uint id, const QString &action);
    // The id the server gave the last notification.
    uint lastId() const { return m_lastId; }
    const QList<Notification> &received() const { return m_received; }
    int informationRequests() const { return m_informationRequests; }

public slots:
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);
    QStringList GetCapabilities();
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);

private:
    // Leaves the answer to later (or to nobody) unless the server answers at once.
    bool deferAnswer(const QList<QVariant> &arguments);

    QString m_connectionName;
    QDBusConnection m_bus;
    Answer m_answer;
    std::chrono::milliseconds m_delay;
    bool m_registered = false;
    QList<Notification> m_received;
    int m_informationRequests = 0;
    uint m_lastId = 0;
    bool m_showsActions = false;
};
