#pragma once

#include "overlay/CompositorWatch.h"
#include "overlay/DisplayList.h"
#include "overlay/Overlay.h"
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
// restarts the timer that puts the overlays out of sight again (at rest, where they can rest).
// It watches the compositing managers of the displays and tells its overlays when one comes or
// goes (they cut themselves to their content while their display has none).
class ConfettiController : public QObject {
    Q_OBJECT
public:
    explicit ConfettiController(std::unique_ptr<DisplayList> displays = std::make_unique<DisplayList>(),
                                MonotonicClock clock = steadySeconds);
    ~ConfettiController() override;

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

private:
    void rebuildIfNeeded();
    void scheduleHide(double seconds);
    void hideAll();

    std::unique_ptr<DisplayList> m_displays;
    MonotonicClock m_clock;
    CompositorWatch m_compositor;
    std::vector<Overlay> m_overlays;
    std::unique_ptr<QTimer> m_hideTimer;
    bool m_calm = false;
};

} // namespace plimzet
