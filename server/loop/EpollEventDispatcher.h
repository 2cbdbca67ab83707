#pragma once

#include <QAbstractEventDispatcher>
#include <QList>
#include <atomic>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace plimzet::server {

// An event dispatcher for the server's main thread on Linux epoll. Qt's own dispatchers hand the
// kernel every watched descriptor on every turn of the loop (poll), so with thousands of open
// WebSockets each turn cost time in proportion to the connections rather than to the work; here
// a turn costs what is ready.
//
// Behaves as Qt's Unix dispatcher does: socket notifiers are level-triggered (a notifier whose
// descriptor stays readable is activated again on the next turn), a notifier disabled or deleted
// by an earlier activation in the same turn is not activated, each due timer fires at most once
// per turn and never inside its own handler, posted events are sent first on every turn (a turn
// that sent some returns without waiting), and wakeUp()/interrupt() may be called from any
// thread. Timers keep millisecond precision whatever their type. Construction throws std::system_error when
// the kernel refuses an epoll instance or an eventfd.
class EpollEventDispatcher : public QAbstractEventDispatcher {
    Q_OBJECT
public:
    explicit EpollEventDispatcher(QObject *parent = nullptr);
    ~EpollEventDispatcher() override;

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;

    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;

    void wakeUp() override;
    void interrupt() override;

private:
    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
        bool added = false; // known to the epoll instance
    };
    struct Timer {
        QObject *object = nullptr;
        qint64 interval = 0; // milliseconds
        Qt::TimerType type = Qt::CoarseTimer;
        qint64 deadline = 0; // nanoseconds on the steady clock
        bool firing = false; // its handler is running
    };

    static qint64 now();
    void updateWatch(int fd);
    QSocketNotifier *&slotFor(Watch &watch, int type);
    int waitTimeout() const;
    bool activateSockets(int ready);
    bool fireTimers();
    void eraseTimer(std::unordered_map<int, Timer>::iterator timer);

    int m_epoll = -1;
    int m_wakeFd = -1;
    std::atomic<bool> m_interrupted{false};
    std::atomic<bool> m_posted{false};        // woken since the last turn began
    std::unordered_map<int, Watch> m_watches; // by descriptor
    std::unordered_map<int, Timer> m_timers;  // by timer id
    std::set<std::pair<qint64, int>> m_deadlines;
    std::multimap<QObject *, int> m_timersOf;
};

} // namespace plimzet::server
