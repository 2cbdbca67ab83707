/*
 * Keeps a deadline for each sign-in attempt id and aims one single-shot timer at the earliest.
 * Adding, removing, clearing and expiry each re-aim or stop that timer, and waitingChanged is
 * emitted only when the set goes from empty to non-empty or back.
 */
#include "core/SignInWait.h"

#include <algorithm>
#include <limits>

namespace plimzet {

SignInWait::SignInWait(QObject *parent) : QObject(parent) {
    m_timer.setSingleShot(true);
    // Coarse timers may fire late by a twentieth; the hint going a little late does no harm.
    connect(&m_timer, &QTimer::timeout, this, &SignInWait::expire);
}

void SignInWait::add(const QString &attemptId) {
    const bool was = waiting();
    // Adding an id that is already present replaces its deadline with a new full lifetime.
    m_deadlines.insert(attemptId, QDeadlineTimer(m_lifetime));
    schedule();
    if (!was)
        emit waitingChanged();
}

void SignInWait::remove(const QString &attemptId) {
    if (m_deadlines.remove(attemptId) == 0)
        return;
    schedule();
    if (!waiting())
        emit waitingChanged();
}

QStringList SignInWait::clear() {
    const QStringList ids = m_deadlines.keys();
    m_deadlines.clear();
    m_timer.stop();
    if (!ids.isEmpty())
        emit waitingChanged();
    return ids;
}

void SignInWait::expire() {
    QStringList gone;
    for (auto it = m_deadlines.begin(); it != m_deadlines.end();) {
        if (it->hasExpired()) {
            gone.append(it.key());
            it = m_deadlines.erase(it);
        } else {
            ++it;
        }
    }
    schedule();
    // When the timer fires with no deadline due, this only re-aims it.
    if (gone.isEmpty())
        return;
    emit expired(gone);
    if (!waiting())
        emit waitingChanged();
}

void SignInWait::schedule() {
    // Takes the smallest remaining time; an overdue deadline is clamped to 0, so the timer fires
    // on the next pass of the event loop.
    qint64 next = std::numeric_limits<qint64>::max();
    for (const QDeadlineTimer &deadline : std::as_const(m_deadlines))
        next = std::min(next, deadline.remainingTime());
    if (m_deadlines.isEmpty())
        m_timer.stop();
    else
        m_timer.start(std::chrono::milliseconds(std::max<qint64>(next, 0)));
}

} // namespace plimzet
