/*
 * Wraps a precise single-shot QTimer whose timeouts run the frame callback in the owner's context.
 */
#include "overlay/FramePacer.h"

#include "overlay/MonotonicClock.h"

#include <algorithm>
#include <cmath>

namespace plimzet {

FramePacer::FramePacer(QObject *owner, std::function<void()> frame) {
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, owner, std::move(frame));
}

void FramePacer::start() {
    if (m_timer.isActive())
        return;
    m_due = steadySeconds();
    m_timer.start(0);
}

void FramePacer::next(double now, double refreshHz) {
    // Due times step by whole periods from the last due time, but never fall behind now; a refresh
    // below 1 Hz counts as 1.
    m_due = std::max(m_due + 1.0 / std::max(1.0, refreshHz), now);
    const double wait = m_due - steadySeconds();
    m_timer.start(std::max(0, static_cast<int>(std::lround(wait * 1000))));
}

} // namespace plimzet
