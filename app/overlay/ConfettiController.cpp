/*
 * Keeps one overlay per display, each pairing a PlimzetScene with either an X11 OverlayWindow or a
 * Wayland LayerOverlay, and drives them through a play. play() first reconciles the overlays with
 * the current displays or layer outputs. It then shows each overlay, adds the burst to its scene,
 * puts the sender banner on the main display's overlay and arms a single-shot timer whose
 * hideAll() puts them away. Signals wired in the constructor drop overlays whose display vanished,
 * refresh window input and compositing state, or discard layer overlays when the layer connection
 * is lost.
 */
#include "overlay/ConfettiController.h"

#include "overlay/Burst.h"

#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <malloc.h>

namespace plimzet {

ConfettiController::ConfettiController(std::unique_ptr<DisplayList> displays, MonotonicClock clock,
                                       std::unique_ptr<LayerShellDisplay> layerShell)
    : m_displays(std::move(displays)), m_layerShell(std::move(layerShell)), m_clock(std::move(clock)) {
    // A display change first drops the overlays of vanished displays, then has each remaining
    // window reapply its input transparency; layer overlays have no window and are skipped.
    connect(m_displays.get(), &DisplayList::changed, this, [this] {
        dropGoneDisplays();
        for (const Overlay &overlay : m_overlays)
            if (overlay.window)
                overlay.window->reapplyInputTransparency();
    });
    connect(&m_compositor, &CompositorWatch::changed, this, [this] {
        for (const Overlay &overlay : m_overlays)
            if (overlay.window)
                overlay.window->compositingChanged();
    });
    if (m_layerShell) {
        connect(m_layerShell.get(), &LayerShellDisplay::outputsChanged, this,
                &ConfettiController::dropGoneDisplays);
        // The next play builds windows instead.
        connect(m_layerShell.get(), &LayerShellDisplay::lost, this, [this] {
            for (Overlay &overlay : m_overlays)
                if (overlay.layer)
                    overlay.layer->hide();
            m_overlays.clear();
        });
    }
}

ConfettiController::~ConfettiController() = default;

ConfettiController &ConfettiController::shared() {
    // Owned by the application, so its windows go before the platform connection does.
    static ConfettiController *controller = [] {
        auto *created = new ConfettiController(std::make_unique<DisplayList>(), steadySeconds,
                                               LayerShellDisplay::connect());
        created->setParent(qApp);
        return created;
    }();
    return *controller;
}

void ConfettiController::setCalm(bool calm) {
    m_calm = calm;
    // Applied to every existing scene, so overlays built before this call get the new mode too;
    // scenes built later take m_calm when they are created.
    for (Overlay &overlay : m_overlays)
        overlay.scene->setCalm(calm);
}

double ConfettiController::hideDelay(PlimzetDuration duration) {
    // For example, a medium duration gives 5.0 + 2.0 = 7 seconds.
    return Burst::spawnWindowFor(duration) + 2.0;
}

void ConfettiController::rebuildIfNeeded() {
    if (usesLayerSurfaces()) {
        rebuildLayersIfNeeded();
        return;
    }
    // Overlays left from layer surfaces have no window, so they are discarded before window
    // overlays are built.
    if (!m_overlays.empty() && m_overlays.front().layer)
        m_overlays.clear();
    const QList<DisplayList::Display> displays = m_displays->displays();
    // With the same count, displays are matched to overlays by position and only moved and
    // resized, so a play already running keeps its scenes.
    if (m_overlays.size() == static_cast<std::size_t>(displays.size())) {
        for (std::size_t i = 0; i < m_overlays.size(); ++i) {
            Overlay &overlay = m_overlays[i];
            const DisplayList::Display &display = displays[static_cast<int>(i)];
            overlay.screen = display.screen;
            overlay.window->place(display.screen, display.frame);
            overlay.scene->setSize(overlay.window->geometry().size());
        }
        return;
    }
    // Otherwise every window is hidden before its overlay is destroyed, and one new window and
    // scene is made per display.
    for (Overlay &overlay : m_overlays)
        overlay.window->hide();
    m_overlays.clear();
    for (const DisplayList::Display &display : displays) {
        Overlay overlay;
        overlay.screen = display.screen;
        overlay.window = std::make_unique<OverlayWindow>(display.screen, display.frame, &m_compositor);
        // Sized from the window's geometry after placement rather than from the display frame.
        overlay.scene = std::make_unique<PlimzetScene>(QSizeF(overlay.window->geometry().size()), m_clock);
        overlay.scene->setCalm(m_calm);
        overlay.window->presentScene(overlay.scene.get());
        m_overlays.push_back(std::move(overlay));
    }
}

void ConfettiController::rebuildLayersIfNeeded() {
    const std::vector<const LayerShellDisplay::Output *> outputs = m_layerShell->outputs();
    // Overlays are kept only when they match the outputs one to one, in the same order and by
    // output name; any other difference rebuilds all of them.
    bool same = outputs.size() == m_overlays.size();
    for (std::size_t i = 0; same && i < outputs.size(); ++i)
        same = m_overlays[i].layer && m_overlays[i].layer->output() == outputs[i]->name;
    if (same)
        return;
    for (Overlay &overlay : m_overlays)
        if (overlay.window)
            overlay.window->hide();
    m_overlays.clear();
    for (const LayerShellDisplay::Output *output : outputs) {
        Overlay overlay;
        overlay.layer = std::make_unique<LayerOverlay>(*m_layerShell, output->name);
        overlay.scene = std::make_unique<PlimzetScene>(QSizeF(overlay.layer->size()), m_clock);
        overlay.scene->setCalm(m_calm);
        overlay.layer->presentScene(overlay.scene.get());
        m_overlays.push_back(std::move(overlay));
    }
}

void ConfettiController::dropGoneDisplays() {
    // Only overlays whose display went: the others may be showing a play, which goes on.
    if (usesLayerSurfaces()) {
        // Layer overlays are matched by output name; overlays without a layer are kept in this
        // mode.
        const auto outputs = m_layerShell->outputs();
        std::erase_if(m_overlays, [&](const Overlay &overlay) {
            return overlay.layer && std::none_of(outputs.begin(), outputs.end(), [&](const auto *output) {
                       return output->name == overlay.layer->output();
                   });
        });
        return;
    }
    const QList<DisplayList::Display> displays = m_displays->displays();
    const auto gone = [&](const Overlay &overlay) {
        return overlay.window && std::none_of(displays.begin(), displays.end(),
                                              [&](const auto &d) { return d.screen == overlay.screen; });
    };
    // Displays that are not Qt screens cannot be told apart: a change in their number drops all.
    const bool anonymous =
        std::any_of(m_overlays.begin(), m_overlays.end(), [](const Overlay &o) { return !o.screen; });
    if (anonymous && displays.size() == static_cast<qsizetype>(m_overlays.size()))
        return;
    // The loop is index-based because erase shifts later elements; i advances only when an overlay
    // stays.
    for (std::size_t i = 0; i < m_overlays.size();) {
        Overlay &overlay = m_overlays[i];
        if (!anonymous && !gone(overlay)) {
            ++i;
            continue;
        }
        if (overlay.window)
            overlay.window->hide();
        m_overlays.erase(m_overlays.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

int ConfettiController::bannerIndex() const {
    int index = m_displays->mainIndex();
    if (usesLayerSurfaces()) {
        // The main display is Qt's; the layer surface whose output holds its centre shows the banner.
        const QList<DisplayList::Display> displays = m_displays->displays();
        const QPoint centre =
            index >= 0 && index < displays.size() ? displays[index].frame.center() : QPoint();
        // Starts at 0 and is overwritten by each later overlay whose rectangle contains the
        // centre, so the last match wins and no match leaves the first overlay.
        index = 0;
        for (std::size_t i = 0; i < m_overlays.size(); ++i)
            if (QRect(m_overlays[i].layer->position(), m_overlays[i].layer->size()).contains(centre))
                index = static_cast<int>(i);
    }
    // Any index still out of range, such as a negative main index, becomes 0.
    return index >= 0 && index < static_cast<int>(m_overlays.size()) ? index : 0;
}

void ConfettiController::play(const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration,
                              PlimzetStyle style, const std::optional<QString> &fromName) {
    rebuildIfNeeded();
    // With no displays there is nothing to play on, and no hide timer is started.
    if (m_overlays.empty())
        return;
    const int banner = bannerIndex();
    for (std::size_t i = 0; i < m_overlays.size(); ++i) {
        Overlay &overlay = m_overlays[i];
        if (overlay.layer) {
            // Sized by the compositor as it maps the surface, before the burst is planned.
            if (!overlay.layer->show())
                continue;
            overlay.scene->setSize(QSizeF(overlay.layer->size()));
        } else {
            // Shown without activation: the window takes no focus and bypasses the window manager.
            overlay.window->showForPlay();
            overlay.window->raise();
        }
        // Unpaused before the burst is added, whether or not the scene was at rest.
        overlay.scene->setPaused(false);
        overlay.scene->addBurst(emoji, intensity, duration, style);
        // The banner reads "✨ from " followed by the name, and goes only to the overlay chosen by
        // bannerIndex().
        if (fromName && static_cast<int>(i) == banner)
            overlay.scene->showBanner(QStringLiteral("✨ from ") + *fromName);
    }
    scheduleHide(hideDelay(duration));
}

void ConfettiController::scheduleHide(double seconds) {
    // Replacing the previous timer destroys it, so a play during another restarts the countdown
    // instead of adding a second hide.
    m_hideTimer = std::make_unique<QTimer>();
    m_hideTimer->setSingleShot(true);
    m_hideTimer->setTimerType(Qt::PreciseTimer);
    connect(m_hideTimer.get(), &QTimer::timeout, this, &ConfettiController::hideAll);
    // Seconds become rounded milliseconds: 7.0 seconds start a 7000 ms timer.
    m_hideTimer->start(static_cast<int>(std::lround(seconds * 1000)));
}

void ConfettiController::hideAll() {
    // Windows are put to rest while layer surfaces are hidden; the overlays themselves stay for
    // the next play.
    for (Overlay &overlay : m_overlays) {
        if (overlay.window)
            overlay.window->rest();
        if (overlay.layer)
            overlay.layer->hide();
    }
    // A play leaves many small images freed on the heap; the allocator keeps such memory unless
    // told to give it back, and an idle tray app should not hold on to its last burst.
    malloc_trim(0);
}

} // namespace plimzet
