#pragma once

#include "overlay/CompositorWatch.h"
#include "overlay/DisplayList.h"
#include "overlay/Overlay.h"
#include "overlay/wayland/LayerShellDisplay.h"
#include "records/PlimzetEnums.h"

#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

namespace plimzet {

// Plays plimzets on every display: one overlay per display, built on first use, moved and
// resized when displays change size, rebuilt when their number changes. Each play shows all
// overlays, adds the burst to every scene, shows the sender banner on the main display, and
// restarts the timer that puts the overlays out of sight again (at rest, where they can rest). A
// display that goes away while a play shows takes its overlay with it at once; the others play on.
// It watches the compositing managers of the displays and tells its overlays when one comes or
// goes (they cut themselves to their content while their display has none).
//
// Given a Wayland connection whose compositor offers layer surfaces, the displays are that
// compositor's outputs and each overlay is a layer surface; otherwise they are Qt's screens and
// each overlay an X11 window. A connection that is lost falls back to the windows.
class ConfettiController : public QObject {
    Q_OBJECT
public:
    explicit ConfettiController(std::unique_ptr<DisplayList> displays = std::make_unique<DisplayList>(),
                                MonotonicClock clock = steadySeconds,
                                std::unique_ptr<LayerShellDisplay> layerShell = nullptr);
    ~ConfettiController() override;

    // The program's controller: layer surfaces when the session's compositor offers them.
    static ConfettiController &shared();

    void play(const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration, PlimzetStyle style,
              const std::optional<QString> &fromName);

    // Whether plays from now on are the calm version (see PlimzetScene); a play under way keeps
    // its mode.
    void setCalm(bool calm);
    bool calm() const { return m_calm; }

    // Seconds from a play until the overlays are hidden: the spawn window plus 2 seconds.
    static double hideDelay(PlimzetDuration duration);

    const std::vector<Overlay> &overlays() const { return m_overlays; }
    const QTimer *hideTimer() const { return m_hideTimer.get(); }
    const CompositorWatch &compositor() const { return m_compositor; }
    bool usesLayerSurfaces() const { return m_layerShell && !m_layerShell->isLost(); }

private:
    void rebuildIfNeeded();
    void rebuildLayersIfNeeded();
    void dropGoneDisplays();
    int bannerIndex() const;
    void scheduleHide(double seconds);
    void hideAll();

    std::unique_ptr<DisplayList> m_displays;
    std::unique_ptr<LayerShellDisplay> m_layerShell;
    MonotonicClock m_clock;
    CompositorWatch m_compositor;
    std::vector<Overlay> m_overlays;
    std::unique_ptr<QTimer> m_hideTimer;
    bool m_calm = false;
};

} // namespace plimzet
