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
//
// A calm scene (for people who reduce motion) plans the same bursts over the same spawn window,
// but each emoji appears at a random place on the screen, fades in, stays and fades out there
// (calmLifetime seconds in all), without falling, spinning or drifting. Bursts keep the mode
// they were added in.
class PlimzetScene : public SpriteScene {
public:
    explicit PlimzetScene(QSizeF size, MonotonicClock clock = steadySeconds,
                          std::unique_ptr<RandomSource> random = std::make_unique<RandomSource>());

    void addBurst(const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration,
                  PlimzetStyle style);
    void setCalm(bool calm) { m_calm = calm; }
    bool calm() const { return m_calm; }

    // A calm emoji's fade in, stay and fade out, in seconds; shorter than the 2 seconds the
    // overlays stay up after the spawn window, so the last one has gone before they hide.
    static constexpr double calmFadeIn = 0.4;
    static constexpr double calmStay = 1.0;
    static constexpr double calmFadeOut = 0.4;
    static constexpr double calmLifetime = calmFadeIn + calmStay + calmFadeOut;
    // A calm emoji's opacity at `age` seconds after its birth.
    static double calmAlpha(double age);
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
    void spawnCalm(int count, const QString &emoji, PlimzetStyle style, double now);

    MonotonicClock m_clock;
    std::unique_ptr<RandomSource> m_random;
    std::vector<std::unique_ptr<Particle>> m_particles;
    std::vector<Burst> m_bursts;
    double m_lastFrame = 0;
    bool m_calm = false;
};

} // namespace plimzet
