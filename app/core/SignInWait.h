#pragma once

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>

namespace plimzet {

// The browser sign-ins this program is waiting on, by attempt id, each for at most `lifetime`
// (the time the server gives the person to finish in the browser). waiting() is true while any is
// left; an attempt whose time is up leaves by itself and is reported by expired(), so the browser
// hint never outstays an attempt that can no longer finish. Main thread only.
class SignInWait : public QObject {
    Q_OBJECT
public:
    explicit SignInWait(QObject *parent = nullptr);

    bool waiting() const { return !m_deadlines.isEmpty(); }
    bool contains(const QString &attemptId) const { return m_deadlines.contains(attemptId); }
    void add(const QString &attemptId);
    void remove(const QString &attemptId);
    // Ends every wait and answers the attempts that were waited on.
    QStringList clear();

    void setLifetime(std::chrono::milliseconds lifetime) { m_lifetime = lifetime; }

signals:
    void waitingChanged();
    void expired(const QStringList &attemptIds);

private:
    void expire();
    void schedule();

    QHash<QString, QDeadlineTimer> m_deadlines;
    QTimer m_timer;
    std::chrono::milliseconds m_lifetime{std::chrono::minutes(10)};
};

} // namespace plimzet
