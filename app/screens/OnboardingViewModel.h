#pragma once

#include "records/Profile.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

// The first-run form's logic: the handle field (filtered while typing to lower-case letters,
// digits and "_"), its availability looked up once the value has stayed unchanged for the
// debounce wait (250 ms), the status line, the display name, and the creation of the profile with
// its busy flag and error.
//
// At most one lookup is current: every change of the handle forgets the last answer and
// supersedes the pending lookup, and an answer is applied only when its lookup is still current
// and the field still holds the value it asked about, so a late answer never overwrites a newer
// state. A failed lookup leaves the answer unknown (blank status, no submit). A failed creation
// shows the error's own message. A lookup or creation still running when the form goes away is
// not reported to it.
namespace plimzet {

class OnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString handle READ handle WRITE setHandle NOTIFY handleChanged)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName NOTIFY displayNameChanged)
    Q_PROPERTY(QString avatarURL READ avatarURL WRITE setAvatarURL NOTIFY avatarURLChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(bool canSubmit READ canSubmit NOTIFY statusChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString submitLabel READ submitLabel NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    // Which line the status shows; the screen colours it (muted, danger, success).
    enum class Status { Empty, BreaksRule, Unknown, Taken, Available };
    Q_ENUM(Status)

    using Checker = std::function<QCoro::Task<bool>(QString handle)>;
    using Creator = std::function<QCoro::Task<Profile>(QString handle, QString displayName,
                                                       std::optional<QString> avatarURL)>;

    explicit OnboardingViewModel(QObject *parent = nullptr);

    // The defaults are the profile service's lookup and creation and a 250 ms wait.
    void setChecker(Checker checker) { m_checker = std::move(checker); }
    void setCreator(Creator creator) { m_creator = std::move(creator); }
    void setDebounce(std::chrono::milliseconds wait) { m_debounce = wait; }

    QString handle() const { return m_handle; }
    void setHandle(const QString &typed);
    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString &name);
    QString avatarURL() const { return m_avatarURL.value_or(QString()); }
    // An empty text means no picture.
    void setAvatarURL(const QString &url);

    Status status() const;
    QString statusText() const;
    bool canSubmit() const;
    bool busy() const { return m_busy; }
    QString submitLabel() const;
    QString error() const { return m_error; }
    std::optional<bool> available() const { return m_available; }

    // Creates the profile with the handle, the display name as typed and the picture address.
    Q_INVOKABLE void submit();
    // The owner's reload after created() has finished: the form is usable again.
    Q_INVOKABLE void finishSubmit();

signals:
    void handleChanged();
    void displayNameChanged();
    void avatarURLChanged();
    void statusChanged();
    void busyChanged();
    void errorChanged();
    // The profile exists: the owner reloads the session (which leaves this form), then calls
    // finishSubmit().
    void created();

private:
    void scheduleCheck(const QString &value);
    QCoro::Task<void> check(QString value, quint64 generation);
    QCoro::Task<void> create(QString handle, QString displayName, std::optional<QString> avatarURL);
    void setAvailable(std::optional<bool> available);
    void setBusy(bool busy);
    void setError(const QString &error);

    Checker m_checker;
    Creator m_creator;
    std::chrono::milliseconds m_debounce{250};
    QString m_handle;
    QString m_displayName;
    std::optional<QString> m_avatarURL;
    std::optional<bool> m_available;
    quint64 m_checkGeneration = 0;
    bool m_busy = false;
    QString m_error;
};

} // namespace plimzet
