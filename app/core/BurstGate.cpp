#include "core/BurstGate.h"

#include "overlay/FullScreenProbe.h"
#include "platform/ScreenSaverWatch.h"

#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTimer>

namespace plimzet {

BurstGate::BurstGate(std::unique_ptr<ScreenSaverWatch> saver, Probe fullScreen,
                     std::chrono::milliseconds pollInterval, QObject *parent)
    : QObject(parent), m_saver(saver ? std::move(saver) : std::make_unique<ScreenSaverWatch>()),
      m_fullScreen(fullScreen ? std::move(fullScreen) : Probe(activeWindowIsFullScreen)),
      m_pollInterval(pollInterval) {}

BurstGate::~BurstGate() = default;

bool BurstGate::closed() const {
    return m_saver->active() || m_fullScreen();
}

QCoro::Task<bool> BurstGate::waitOpen(std::chrono::milliseconds longest) {
    QPointer<BurstGate> self(this);
    const QDeadlineTimer deadline(longest);
    while (self && self->closed()) {
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        if (deadline.hasExpired())
            co_return false;
        // Looked at again each interval: the screensaver's state is kept current by its signal,
        // the full-screen window is asked of the X server.
        QTimer poll;
        poll.setSingleShot(true);
        poll.start(std::min(left, self->m_pollInterval));
        co_await poll;
    }
    co_return bool(self);
}

} // namespace plimzet
