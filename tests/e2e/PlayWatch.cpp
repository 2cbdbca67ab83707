/*
 * Once armed, the controller is polled every millisecond to spot the next play, then its first
 * drawn frame. A play shows as a changed hide timer while overlays exist, and the frame count
 * taken at that moment is the baseline. Polling stops after Frame or at the 10 s deadline.
 */
#include "PlayWatch.h"

#include "PanelDriver.h"
#include "overlay/ConfettiController.h"

using namespace plimzet;

PlayWatch::PlayWatch(Report report) : m_report(std::move(report)) {
    // The precise timer type keeps the 1 ms interval from being coarsened.
    m_poll.setTimerType(Qt::PreciseTimer);
    m_poll.setInterval(1);
    connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
}

void PlayWatch::arm() {
    // A different pointer seen later means a play started after arming.
    m_hideTimer = ConfettiController::shared().hideTimer();
    m_played = false;
    m_deadline = QDeadlineTimer(10000);
    m_poll.start();
}

void PlayWatch::poll() {
    const ConfettiController &confetti = ConfettiController::shared();
    if (!m_played && confetti.hideTimer() != m_hideTimer && !confetti.overlays().empty()) {
        // Each play starts a new hide timer.
        m_played = true;
        m_frames = confetti.overlays().front().window->frameCount();
        m_report(Moment::Played, wallClockMs());
    }
    if (m_played) {
        const OverlayWindow &window = *confetti.overlays().front().window;
        if (window.isExposed() && window.frameCount() > m_frames) {
            m_report(Moment::Frame, wallClockMs());
            m_poll.stop();
        }
    }
    if (m_deadline.hasExpired())
        m_poll.stop();
}
