#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace plimzet {

// The app's one way to the desktop's notifications: org.freedesktop.Notifications on the session
// bus. Permission is granted while a notification server answers GetServerInformation, and
// denied when none does (no server, no session bus, an error, or no answer within the answer
// timeout). Confined to the thread that created it (the main thread).
//
// Nothing here throws or blocks: every bus call is asynchronous and bounded by the answer
// timeout, so a missing or silent server costs at most that wait. A notification the server
// refuses or never acknowledges is dropped without a word.
//
// A notification may name a topic (what it is about). Where the server shows actions, it carries
// the "default" action (a click on it) and the actions asked for; when the person invokes one,
// activated() reports the topic and the action's key. A notification is forgotten once the
// server says it closed.
class NotificationManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
public:
    enum class Status { notDetermined, denied, authorized };
    Q_ENUM(Status)

    // Starts a settings program without waiting for it: true when it could be started.
    using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;
    struct Action {
        QString key;
        QString label;
    };
    struct Command {
        QString program;
        QStringList arguments;
        bool operator==(const Command &) const = default;
    };

    static constexpr std::chrono::milliseconds kAnswerTimeout{2000};
    // How many notifications with a topic are remembered at most (the oldest go first).
    static constexpr qsizetype kTopicsKept = 64;
    // The application name every notification carries.
    static constexpr const char *kAppName = "Plimzet";

    explicit NotificationManager(QDBusConnection bus, Launcher launcher = startDetached,
                                 std::chrono::milliseconds answerTimeout = kAnswerTimeout,
                                 QObject *parent = nullptr);

    // The one manager of the process, on the session bus; created on first use.
    static NotificationManager &shared();

    // notDetermined until the first refreshStatus() or post().
    Status status() const { return m_status; }

    // Asks the bus whether a notification server answers and sets status by it.
    QCoro::Task<void> refreshStatus();
    // As refreshStatus(); true when a notification may be posted.
    QCoro::Task<bool> ensureAuthorized();
    // One notification with this summary and body, delivered at once, replacing none; nothing
    // when no server answers.
    QCoro::Task<void> post(QString title, QString body, QString topic = {}, QList<Action> actions = {});
    // The desktop's notification settings: the first settings command; only when it cannot be
    // started, the second (whose result is ignored).
    void openSystemSettings();

    // The desktop's settings commands for notifications, in the order openSystemSettings() tries
    // them: its notifications page, then the settings program itself. `currentDesktop` is
    // $XDG_CURRENT_DESKTOP (a colon-separated list); GNOME's when no known desktop is named.
    static QList<Command> settingsCommands(const QString &currentDesktop);
    static bool startDetached(const QString &program, const QStringList &arguments);

signals:
    void statusChanged(plimzet::NotificationManager::Status status);
    // The person clicked a notification about `topic` ("default") or one of its actions.
    void activated(const QString &topic, const QString &action);

private slots:
    void actionInvoked(uint id, const QString &action);
    void notificationClosed(uint id, uint reason);

private:
    QCoro::Task<bool> showsActions();
    QCoro::Task<bool> serverAnswers();
    void setStatus(Status status);

    QDBusConnection m_bus;
    Launcher m_launcher;
    std::chrono::milliseconds m_answerTimeout;
    Status m_status = Status::notDetermined;
    // The topics of the notifications on screen, by the server's id.
    QHash<uint, QString> m_topics;
};

} // namespace plimzet
