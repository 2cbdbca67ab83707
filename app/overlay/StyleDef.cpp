/*
 * Defines the motion rules of the five confetti styles as static, read-only StyleDef records, and
 * styleDef hands out a reference to one of them. In the downward-y simulation frame, each style's
 * launch places a particle offstage beyond one edge, or at the centre for burst, with a random
 * velocity. Its constant acceleration then bends the path. Its isGone test is true once the
 * particle is more than the margin past the edge it travels toward.
 */
#include "overlay/StyleDef.h"

#include <cmath>
#include <numbers>

namespace plimzet {

namespace {

constexpr double margin = 80;

// A uniform sideways drift in [-25, 25).
double jitter(RandomSource &random) {
    // With halfOpenUnit() returning 0.8, the drift is (0.8 - 0.5) * 50 = 15.
    return (random.halfOpenUnit() - 0.5) * 25 * 2;
}

// How far beyond an edge a particle starts: 40 to 120 points.
double offstage(RandomSource &random) {
    return 40 + random.closed(0, 80);
}

double speed(RandomSource &random) {
    return random.closed(80, 200);
}

// On a 1000 × 800 screen: x falls in [0, 1000], y in [-120, -40] above the top edge, and vy is 80
// to 200 downward. The particle is gone once y exceeds 880.
const StyleDef rain{[](double w, double, RandomSource &r) {
                        const double x = r.closed(0, w);
                        const double y = -offstage(r);
                        const double vx = jitter(r);
                        return StyleDef::Launch{x, y, vx, speed(r)};
                    },
                    0, 380, [](const Particle &p, double, double h) { return p.y > h + margin; }};

// Mirrors rain: the particle starts below the bottom edge, with negative vy and ay, so it climbs,
// and it is gone once above -80.
const StyleDef rise{[](double w, double h, RandomSource &r) {
                        const double x = r.closed(0, w);
                        const double y = h + offstage(r);
                        const double vx = jitter(r);
                        return StyleDef::Launch{x, y, vx, -speed(r)};
                    },
                    0, -380, [](const Particle &p, double, double) { return p.y < -margin; }};

// Starts beyond the right edge and moves leftward, with the jitter as its vertical drift.
const StyleDef left{[](double w, double h, RandomSource &r) {
                        const double x = w + offstage(r);
                        const double y = r.closed(0, h);
                        const double vx = -speed(r);
                        return StyleDef::Launch{x, y, vx, jitter(r)};
                    },
                    -240, 0, [](const Particle &p, double, double) { return p.x < -margin; }};

const StyleDef right{[](double, double h, RandomSource &r) {
                         const double x = -offstage(r);
                         const double y = r.closed(0, h);
                         const double vx = speed(r);
                         return StyleDef::Launch{x, y, vx, jitter(r)};
                     },
                     240, 0, [](const Particle &p, double w, double) { return p.x > w + margin; }};

// Every particle starts at the centre, heading in a uniformly random direction at 250 to 600
// points per second.
const StyleDef burst{[](double w, double h, RandomSource &r) {
                         const double a = r.closed(0, 2 * std::numbers::pi);
                         const double s = r.closed(250, 600);
                         return StyleDef::Launch{w / 2, h / 2, std::cos(a) * s, std::sin(a) * s};
                     },
                     0, 240,
                     [](const Particle &p, double w, double h) {
                         // The heading can be any direction, so the margin test applies on all
                         // four sides.
                         return p.x < -margin || p.x > w + margin || p.y < -margin || p.y > h + margin;
                     }};

} // namespace

const StyleDef &styleDef(PlimzetStyle style) {
    switch (style) {
    case PlimzetStyle::rain:
        return rain;
    case PlimzetStyle::rise:
        return rise;
    case PlimzetStyle::left:
        return left;
    case PlimzetStyle::right:
        return right;
    case PlimzetStyle::burst:
        return burst;
    }
    // Reached only for a value that matches no case; it still returns a valid style.
    return rain;
}

} // namespace plimzet
