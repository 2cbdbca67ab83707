/*
 * Runs the main thread's Qt event loop on one epoll instance plus an eventfd used for wake-ups.
 * Each processEvents turn sends posted events, then waits in epoll_wait at most until the earliest
 * timer deadline. It then sends the socket activations collected from the ready list and fires due
 * timers. Socket notifiers live in m_watches, three slots per descriptor, which updateWatch
 * mirrors into the epoll set. Each timer sits in three containers (m_timers by id, m_deadlines by
 * deadline, m_timersOf by object), and registerTimer and eraseTimer keep them in step.
 */
#include "EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimerEvent>
#include <array>
#include <cerrno>
#include <chrono>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace plimzet::server {

namespace {

// Deadlines are kept in nanoseconds, while intervals and epoll timeouts are in milliseconds.
constexpr qint64 nanosPerMilli = 1000000;
// Descriptors beyond this many stay ready and are reported on a later turn, because the watches
// are level-triggered.
constexpr int maxEventsPerTurn = 256;

struct Activation {
    int fd;
    QSocketNotifier::Type type;
    QSocketNotifier *notifier;
};

} // namespace

// The eventfd joins the epoll set for EPOLLIN, so a write from wakeUp ends any wait. If eventfd
// fails, the epoll descriptor is closed by hand because the destructor does not run when the
// constructor throws.
EpollEventDispatcher::EpollEventDispatcher(QObject *parent) : QAbstractEventDispatcher(parent) {
    m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0)
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) {
        const int error = errno;
        ::close(m_epoll);
        throw std::system_error(error, std::generic_category(), "eventfd");
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = m_wakeFd;
    ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &event);
}

EpollEventDispatcher::~EpollEventDispatcher() {
    ::close(m_wakeFd);
    ::close(m_epoll);
}

qint64 EpollEventDispatcher::now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Returns true when the turn sent a posted event, activated a notifier or fired a timer.
bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags) {
    m_interrupted = false;
    emit awake();
    // Every posted event wakes the dispatcher: a turn that sends some does not wait afterwards, so
    // that whoever turns the loop gets to look at what they did. Events posted from now on (from
    // any thread) write to the eventfd, which ends the wait.
    const bool posted = m_posted.exchange(false);
    QCoreApplication::sendPostedEvents();

    // The turn blocks only if the caller asked for it and nothing was posted or interrupted;
    // otherwise the timeout is 0 and epoll_wait only polls.
    const bool canWait = (flags & QEventLoop::WaitForMoreEvents) && !posted && !m_interrupted;
    const int timeout = canWait ? waitTimeout() : 0;
    if (canWait)
        emit aboutToBlock();
    std::array<epoll_event, maxEventsPerTurn> events;
    // A timeout of -1 blocks indefinitely, which happens only when no timer is registered.
    int ready = ::epoll_wait(m_epoll, events.data(), maxEventsPerTurn, timeout);
    if (ready < 0)
        ready = 0; // EINTR: a signal arrived; the turn goes on with timers and posted events
    if (canWait)
        emit awake();

    std::vector<Activation> activations;
    for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_wakeFd) {
            // Reading resets the eventfd counter to zero so it stops reporting readable; the
            // descriptor is non-blocking, so the read never stalls.
            eventfd_t count = 0;
            ::eventfd_read(m_wakeFd, &count);
            continue;
        }
        if (flags & QEventLoop::ExcludeSocketNotifiers)
            continue; // level-triggered: reported again on a later turn
        const auto watch = m_watches.find(fd);
        if (watch == m_watches.end())
            continue;
        const std::uint32_t happened = events[i].events;
        // An error or hang-up activates both the read and the write notifier, so the failure
        // reaches whichever of them is watching.
        const bool failed = happened & (EPOLLERR | EPOLLHUP);
        if (watch->second.read && (happened & EPOLLIN || failed))
            activations.push_back({fd, QSocketNotifier::Read, watch->second.read});
        if (watch->second.write && (happened & EPOLLOUT || failed))
            activations.push_back({fd, QSocketNotifier::Write, watch->second.write});
        if (watch->second.exception && (happened & EPOLLPRI))
            activations.push_back({fd, QSocketNotifier::Exception, watch->second.exception});
    }

    // Activations are sent only after the ready list is scanned, because handlers may register or
    // unregister notifiers and so change m_watches.
    bool handled = posted;
    for (const Activation &activation : activations) {
        // An earlier activation may have disabled or deleted this notifier.
        const auto watch = m_watches.find(activation.fd);
        if (watch == m_watches.end() || slotFor(watch->second, activation.type) != activation.notifier)
            continue;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(activation.notifier, &event);
        handled = true;
    }
    // Timers fire after sockets, against a fresh clock reading taken in fireTimers.
    if (!(flags & QEventLoop::X11ExcludeTimers))
        handled = fireTimers() || handled;
    return handled;
}

// Example: a deadline 2.5 ms away gives (2,500,000 + 999,999) / 1,000,000 = 3 ms. The cap of one
// day keeps the value inside int.
int EpollEventDispatcher::waitTimeout() const {
    if (m_deadlines.empty())
        return -1;
    const qint64 left = m_deadlines.begin()->first - now();
    if (left <= 0)
        return 0;
    // Rounded up: waking a little early would only turn the loop once more for nothing.
    return static_cast<int>(std::min<qint64>((left + nanosPerMilli - 1) / nanosPerMilli, 24 * 3600 * 1000));
}

// The due ids are copied first because firing re-inserts deadlines into m_deadlines. A timer whose
// handler is still running (a nested turn) or which was re-armed past start is skipped.
bool EpollEventDispatcher::fireTimers() {
    const qint64 start = now();
    std::vector<int> due;
    for (auto it = m_deadlines.begin(); it != m_deadlines.end() && it->first <= start; ++it)
        due.push_back(it->second);
    bool fired = false;
    for (const int id : due) {
        auto timer = m_timers.find(id);
        if (timer == m_timers.end() || timer->second.firing || timer->second.deadline > start)
            continue;
        // The next deadline keeps to the timer's rhythm unless the loop fell a whole interval behind.
        Timer &state = timer->second;
        m_deadlines.erase({state.deadline, id});
        const qint64 interval = state.interval * nanosPerMilli;
        // With an interval of 10 ms and a deadline of 100, a start of 103 gives 110, while a start
        // of 125 gives 135.
        state.deadline = state.deadline + interval > start ? state.deadline + interval : start + interval;
        m_deadlines.insert({state.deadline, id});
        state.firing = true;
        QObject *object = state.object;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        fired = true;
        // The handler may have stopped the timer (or its object may be gone with it).
        timer = m_timers.find(id);
        if (timer != m_timers.end())
            timer->second.firing = false;
    }
    return fired;
}

// Returns a reference so callers can assign the slot. Any type other than Read or Write maps to
// exception.
QSocketNotifier *&EpollEventDispatcher::slotFor(Watch &watch, int type) {
    switch (type) {
    case QSocketNotifier::Read:
        return watch.read;
    case QSocketNotifier::Write:
        return watch.write;
    default:
        return watch.exception;
    }
}

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier) {
    const int fd = static_cast<int>(notifier->socket());
    // operator[] creates the Watch on first use; a second notifier of the same type replaces the
    // first one in the slot.
    QSocketNotifier *&slot = slotFor(m_watches[fd], notifier->type());
    if (slot && slot != notifier)
        qWarning("EpollEventDispatcher: a second socket notifier of the same type for descriptor %d", fd);
    slot = notifier;
    updateWatch(fd);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier) {
    const int fd = static_cast<int>(notifier->socket());
    const auto watch = m_watches.find(fd);
    if (watch == m_watches.end())
        return;
    QSocketNotifier *&slot = slotFor(watch->second, notifier->type());
    // A notifier that no longer holds its slot, because another replaced it, leaves the watch
    // untouched.
    if (slot != notifier)
        return;
    slot = nullptr;
    updateWatch(fd);
}

// Requires fd to be in m_watches; both callers ensure it before calling.
void EpollEventDispatcher::updateWatch(int fd) {
    const auto found = m_watches.find(fd);
    Watch &watch = found->second;
    std::uint32_t wanted = 0;
    if (watch.read)
        wanted |= EPOLLIN;
    if (watch.write)
        wanted |= EPOLLOUT;
    if (watch.exception)
        wanted |= EPOLLPRI;
    if (wanted == 0) {
        // The descriptor may be closed already, which took it out of the epoll set.
        if (watch.added)
            ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_watches.erase(found);
        return;
    }
    epoll_event event{};
    event.events = wanted;
    event.data.fd = fd;
    // MOD fails when the descriptor was closed and reopened, so the code falls through to ADD.
    if (watch.added && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0)
        return;
    // Not added yet, or closed and reopened under the same number since.
    if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0 || errno == EEXIST) {
        watch.added = true;
        return;
    }
    qWarning("EpollEventDispatcher: cannot watch descriptor %d (errno %d)", fd, errno);
    // Leaving added false makes the next update try ADD again.
    watch.added = false;
}

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType,
                                         QObject *object) {
    // The first deadline is one interval from now, so an interval of 0 is due on the very next
    // turn.
    Timer timer{object, interval, timerType, now() + interval * nanosPerMilli, false};
    m_deadlines.insert({timer.deadline, timerId});
    m_timers[timerId] = timer;
    m_timersOf.insert({object, timerId});
}

// The deadline pair is erased using the stored deadline, so it must go before the m_timers entry.
// Only the one matching pair is removed from m_timersOf.
void EpollEventDispatcher::eraseTimer(std::unordered_map<int, Timer>::iterator timer) {
    m_deadlines.erase({timer->second.deadline, timer->first});
    const auto [first, last] = m_timersOf.equal_range(timer->second.object);
    for (auto it = first; it != last; ++it)
        if (it->second == timer->first) {
            m_timersOf.erase(it);
            break;
        }
    m_timers.erase(timer);
}

bool EpollEventDispatcher::unregisterTimer(int timerId) {
    const auto timer = m_timers.find(timerId);
    if (timer == m_timers.end())
        return false;
    eraseTimer(timer);
    return true;
}

// The ids are collected first because eraseTimer removes entries from m_timersOf, which would
// invalidate the range being walked.
bool EpollEventDispatcher::unregisterTimers(QObject *object) {
    std::vector<int> ids;
    const auto [first, last] = m_timersOf.equal_range(object);
    for (auto it = first; it != last; ++it)
        ids.push_back(it->second);
    for (const int id : ids)
        eraseTimer(m_timers.find(id));
    return !ids.empty();
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject *object) const {
    QList<TimerInfo> timers;
    const auto [first, last] = m_timersOf.equal_range(object);
    for (auto it = first; it != last; ++it) {
        const Timer &timer = m_timers.at(it->second);
        timers.append(TimerInfo(it->second, static_cast<int>(timer.interval), timer.type));
    }
    return timers;
}

// Returns -1 for an unknown id, 0 for an overdue timer, and otherwise milliseconds rounded up, as
// in waitTimeout.
int EpollEventDispatcher::remainingTime(int timerId) {
    const auto timer = m_timers.find(timerId);
    if (timer == m_timers.end())
        return -1;
    const qint64 left = timer->second.deadline - now();
    return left <= 0 ? 0 : static_cast<int>((left + nanosPerMilli - 1) / nanosPerMilli);
}

// m_posted is atomic and eventfd_write adds to the kernel counter, so any thread may call this.
void EpollEventDispatcher::wakeUp() {
    m_posted = true;
    ::eventfd_write(m_wakeFd, 1);
}

// m_interrupted keeps a turn already under way from waiting; the flag set by wakeUp covers the
// next turn, because processEvents clears m_interrupted at its start.
void EpollEventDispatcher::interrupt() {
    m_interrupted = true;
    wakeUp();
}

} // namespace plimzet::server
