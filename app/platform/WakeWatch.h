#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace plimzet {

// Tells the program when the world around it changed under it, so that it reconnects at once
// rather than after a back-off or a timer that slept:
// - resumed(): the machine woke from sleep. logind's PrepareForSleep(false) on the system bus,
//   or, where there is no logind, the wall clock having run ahead of the monotonic clock (which
//   stands still during a suspend) by more than a few seconds between two checks.
// - networkReturned(): the network became reachable again (Qt's network information backend;
//   silent where the platform offers none).
// Either may be reported twice for one event (both sources of a wake-up); receivers make a
// second report harmless. Main thread only.
class WakeWatch : public QObject {
    Q_OBJECT
public:
    explicit WakeWatch(QObject *parent = nullptr);

    // Whether logind's signal is being watched (false without a system bus or logind).
    bool watchesLogind() const { return m_logind; }

signals:
    void resumed();
    void networkReturned();

private slots:
    void prepareForSleep(bool sleeping);

private:
    void checkClocks();

    bool m_logind = false;
    bool m_wasOffline = false;
    QTimer m_clockCheck;
    QElapsedTimer m_monotonic;
    qint64 m_wallAtStart = 0;
};

} // namespace plimzet
