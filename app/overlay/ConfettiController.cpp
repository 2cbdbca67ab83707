#include "overlay/ConfettiController.h"

#include "overlay/Burst.h"

#include <QGuiApplication>
#include <cmath>
#include <malloc.h>

namespace plimzet {

ConfettiController::ConfettiController(std::unique_ptr<DisplayList> displays, MonotonicClock clock)
    : m_displays(std::move(displays)), m_clock(std::move(clock)) {
    connect(m_displays.get(), &DisplayList::changed, this, [this] {
        for (const Overlay &overlay : m_overlays)
            overlay.window->reapplyInputTransparency();
    });
    connect(&m_compositor, &CompositorWatch::changed, this, [this] {
        for (const Overlay &overlay : m_overlays)
            overlay.window->compositingChanged();
    });
}

ConfettiController::~ConfettiController() = default;

ConfettiController &ConfettiController::shared() {
    // Owned by the application, so its windows go before the platform connection does.
    static ConfettiController *controller = [] {
        auto *created = new ConfettiController();
        created->setParent(qApp);
        return created;
    }();
    return *controller;
}

void ConfettiController::setCalm(bool calm) {
    m_calm = calm;
    for (Overlay &overlay : m_overlays)
        overlay.scene->setCalm(calm);
}

double ConfettiController::hideDelay(PlimzetDuration duration) {
    return Burst::spawnWindowFor(duration) + 2.0;
}

void ConfettiController::rebuildIfNeeded() {
    const QList<DisplayList::Display> displays = m_displays->displays();
    if (m_overlays.size() == static_cast<std::size_t>(displays.size())) {
        for (std::size_t i = 0; i < m_overlays.size(); ++i) {
            Overlay &overlay = m_overlays[i];
            const DisplayList::Display &display = displays[static_cast<int>(i)];
            overlay.window->place(display.screen, display.frame);
            overlay.scene->setSize(overlay.window->geometry().size());
        }
        return;
    }
    for (Overlay &overlay : m_overlays)
        overlay.window->hide();
    m_overlays.clear();
    for (const DisplayList::Display &display : displays) {
        Overlay overlay;
        overlay.window = std::make_unique<OverlayWindow>(display.screen, display.frame, &m_compositor);
        overlay.scene = std::make_unique<PlimzetScene>(QSizeF(overlay.window->geometry().size()), m_clock);
        overlay.scene->setCalm(m_calm);
        overlay.window->presentScene(overlay.scene.get());
        m_overlays.push_back(std::move(overlay));
    }
}

void ConfettiController::play(const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration,
                              PlimzetStyle style, const std::optional<QString> &fromName) {
    rebuildIfNeeded();
    if (m_overlays.empty())
        return;
    int bannerIndex = m_displays->mainIndex();
    if (bannerIndex < 0 || bannerIndex >= static_cast<int>(m_overlays.size()))
        bannerIndex = 0;
    for (std::size_t i = 0; i < m_overlays.size(); ++i) {
        Overlay &overlay = m_overlays[i];
        // Shown without activation: the window takes no focus and bypasses the window manager.
        overlay.window->showForPlay();
        overlay.window->raise();
        overlay.scene->setPaused(false);
        overlay.scene->addBurst(emoji, intensity, duration, style);
        if (fromName && static_cast<int>(i) == bannerIndex)
            overlay.scene->showBanner(QStringLiteral("✨ from ") + *fromName);
    }
    scheduleHide(hideDelay(duration));
}

void ConfettiController::scheduleHide(double seconds) {
    m_hideTimer = std::make_unique<QTimer>();
    m_hideTimer->setSingleShot(true);
    m_hideTimer->setTimerType(Qt::PreciseTimer);
    connect(m_hideTimer.get(), &QTimer::timeout, this, &ConfettiController::hideAll);
    m_hideTimer->start(static_cast<int>(std::lround(seconds * 1000)));
}

void ConfettiController::hideAll() {
    for (Overlay &overlay : m_overlays)
        overlay.window->rest();
    // A play leaves many small images freed on the heap; the allocator keeps such memory unless
    // told to give it back, and an idle tray app should not hold on to its last burst.
    malloc_trim(0);
}

} // namespace plimzet
