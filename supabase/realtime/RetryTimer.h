#pragma once

#include <QList>
#include <QTimer>
#include <chrono>
#include <functional>

namespace supabase {

// Runs an action again after growing delays: the n-th schedule() since the last reset() waits
// the n-th delay of the list (the last one repeats; 1 s when the list is empty). A schedule()
// while an attempt is already waiting does nothing, so an attempt is never doubled. The action
// runs from the event loop of the thread that created the timer, never inside schedule().
class RetryTimer {
public:
    RetryTimer(QList<std::chrono::milliseconds> delays, std::function<void()> action);
    RetryTimer(const RetryTimer &) = delete;
    RetryTimer &operator=(const RetryTimer &) = delete;

    void schedule();
    // Drops the waiting attempt; the next schedule() goes on with the following delay.
    void cancel();
    // Drops the waiting attempt and starts over from the first delay (after a success).
    void reset();
    bool isWaiting() const { return m_timer.isActive(); }

private:
    QList<std::chrono::milliseconds> m_delays;
    std::function<void()> m_action;
    QTimer m_timer;
    qsizetype m_attempt = 0;
};

} // namespace supabase
