/*
 * Implements the back-off timer: a single-shot QTimer runs the stored action, and m_attempt
 * chooses which delay the next schedule() waits, growing by one per schedule until reset().
 */
#include "supabase/realtime/RetryTimer.h"

#include <algorithm>

namespace supabase {

RetryTimer::RetryTimer(QList<std::chrono::milliseconds> delays, std::function<void()> action)
    : m_delays(std::move(delays)), m_action(std::move(action)) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { m_action(); });
}

void RetryTimer::schedule() {
    if (m_timer.isActive()) {
        return;
    }
    // The index is clamped to the last entry. With delays {1, 2, 5, 10} s, the fifth and every
    // later schedule wait 10 s, and an empty list waits 1 s.
    const auto delay = m_delays.isEmpty() ? std::chrono::milliseconds(1000)
                                          : m_delays.at(std::min(m_attempt, m_delays.size() - 1));
    ++m_attempt;
    m_timer.start(delay);
}

void RetryTimer::cancel() {
    m_timer.stop();
}

void RetryTimer::reset() {
    m_timer.stop();
    m_attempt = 0;
}

} // namespace supabase
