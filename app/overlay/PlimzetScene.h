#pragma once

#include "overlay/Burst.h"
#include "overlay/MonotonicClock.h"
#include "overlay/Particle.h"
#include "overlay/RandomSource.h"
#include "overlay/SpriteScene.h"
#include "records/PlimzetEnums.h"

#include <functional>
#include <memory>
#include <vector>

namespace plimzet {

// The confetti simulation of one screen: plans bursts, spawns their batches as they fall due,
// moves every particle under its style's gravity each frame, drops particles once they are
// gone, and pauses itself when nothing is left. Also shows the sender banner.
class PlimzetScene : public SpriteScene {
public:
    explicit PlimzetScene(QSizeF size, MonotonicClock clock = steadySeconds,
                          std::unique_ptr<RandomSource> random = std::make_unique<RandomSource>());

    void addBurst(const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration,
                  PlimzetStyle style);
    // A dark pill with `text` in the top-right corner, fading in and out over 3 seconds.
    void showBanner(const QString &text);

    // One frame step; the time argument is ignored in favour of the scene's clock.
    void update(double currentTime) override;

    const std::vector<std::unique_ptr<Particle>> &particles() const { return m_particles; }
    const std::vector<Burst> &bursts() const { return m_bursts; }
    double lastFrame() const { return m_lastFrame; }

    // Called each time the scene goes idle.
    std::function<void()> onIdle;

private:
    void spawn(int count, const QString &emoji, PlimzetStyle style);

    MonotonicClock m_clock;
    std::unique_ptr<RandomSource> m_random;
    std::vector<std::unique_ptr<Particle>> m_particles;
    std::vector<Burst> m_bursts;
    double m_lastFrame = 0;
};

} // namespace plimzet
