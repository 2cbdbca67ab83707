/*
 * Checks each particle style's table entry from styleDef: launch position and velocity, gravity,
 * and the exit test. PinnedRandom makes every random draw return one fixed unit, so units 0 and 1
 * give the two ends of each range. These particles use y-down screen coordinates, so rain starts
 * above the top with positive vy and positive gravity.
 */
#include "overlay/StyleDef.h"

#include "FakeTime.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace plimzet;

namespace {

constexpr double W = 1000;
constexpr double H = 500;

struct LaunchCase {
    PlimzetStyle style;
    double unit; // every random draw answers this
    StyleDef::Launch expected;
};

TEST(StyleDefTest, LaunchesFromTheEdgesOfEachStyleRanges) {
    // Each expected launch lists x, y, vx and vy, the order the checks read them. Rain at 0 and 1
    // spans x from 0 to W, y from −40 to −120, drift from −25 to 25 and fall speed from 80 to 200.
    // Rise mirrors rain below the bottom. Left and right do the same from the side edges.
    const LaunchCase cases[] = {
        {PlimzetStyle::rain, 0, {0, -40, -25, 80}},
        {PlimzetStyle::rain, 1, {W, -120, 25, 200}},
        {PlimzetStyle::rise, 0, {0, H + 40, -25, -80}},
        {PlimzetStyle::rise, 1, {W, H + 120, 25, -200}},
        {PlimzetStyle::left, 0, {W + 40, 0, -80, -25}},
        {PlimzetStyle::left, 1, {W + 120, H, -200, 25}},
        {PlimzetStyle::right, 0, {-40, 0, 80, -25}},
        {PlimzetStyle::right, 1, {-120, H, 200, 25}},
        {PlimzetStyle::burst, 0, {W / 2, H / 2, 250, 0}},
        {PlimzetStyle::burst, 0.25, {W / 2, H / 2, 0, 337.5}}, // a = π/2: straight down
    };
    for (const LaunchCase &c : cases) {
        PinnedRandom random(c.unit);
        const StyleDef::Launch launch = styleDef(c.style).launch(W, H, random);
        // Style name and unit, to label failures.
        const std::string name = rawValue(c.style).toStdString() + " at " + std::to_string(c.unit);
        EXPECT_NEAR(launch.x, c.expected.x, 1e-9) << name;
        EXPECT_NEAR(launch.y, c.expected.y, 1e-9) << name;
        EXPECT_NEAR(launch.vx, c.expected.vx, 1e-9) << name;
        EXPECT_NEAR(launch.vy, c.expected.vy, 1e-9) << name;
    }
}

TEST(StyleDefTest, GravityPullsTowardEachStyleExit) {
    const struct {
        PlimzetStyle style;
        double ax, ay;
    } cases[] = {{PlimzetStyle::rain, 0, 380},
                 {PlimzetStyle::rise, 0, -380},
                 {PlimzetStyle::left, -240, 0},
                 {PlimzetStyle::right, 240, 0},
                 {PlimzetStyle::burst, 0, 240}};
    for (const auto &c : cases) {
        // Exact comparison, since these are fixed constants and not computed values.
        EXPECT_EQ(styleDef(c.style).ax, c.ax) << rawValue(c.style).toStdString();
        EXPECT_EQ(styleDef(c.style).ay, c.ay) << rawValue(c.style).toStdString();
    }
}

struct GoneCase {
    PlimzetStyle style;
    double x, y;
    bool gone;
};

TEST(StyleDefTest, EachStyleIsGoneOnlyStrictlyBeyondItsExitMargin) {
    // Just past the margin. The cases pair it with the margin itself, exactly 80 beyond the exit
    // edge, which must not count as gone.
    const double past = 1e-9;
    const GoneCase cases[] = {
        {PlimzetStyle::rain, 500, H + 80, false},        {PlimzetStyle::rain, 500, H + 80 + past, true},
        {PlimzetStyle::rain, -500, 100, false}, // drifting out sideways is not leaving
        {PlimzetStyle::rain, W + 500, -500, false},      {PlimzetStyle::rise, 500, -80, false},
        {PlimzetStyle::rise, 500, -80 - past, true},     {PlimzetStyle::rise, -500, H + 500, false},
        {PlimzetStyle::left, -80, 100, false},           {PlimzetStyle::left, -80 - past, 100, true},
        {PlimzetStyle::left, 100, -500, false}, // never removed through top or bottom
        {PlimzetStyle::left, 100, H + 500, false},       {PlimzetStyle::right, W + 80, 100, false},
        {PlimzetStyle::right, W + 80 + past, 100, true}, {PlimzetStyle::right, -500, H + 500, false},
        {PlimzetStyle::burst, -80, -80, false},          {PlimzetStyle::burst, W + 80, H + 80, false},
        {PlimzetStyle::burst, -80 - past, 100, true},    {PlimzetStyle::burst, W + 80 + past, 100, true},
        {PlimzetStyle::burst, 100, -80 - past, true}, // upward, although gravity would bring it back
        {PlimzetStyle::burst, 100, H + 80 + past, true},
    };
    for (const GoneCase &c : cases) {
        // Only position and style change between cases.
        const Particle particle{c.x, c.y, 0, 0, 0, 0, 30, c.style, nullptr};
        EXPECT_EQ(styleDef(c.style).isGone(particle, W, H), c.gone)
            << rawValue(c.style).toStdString() << " at (" << c.x << ", " << c.y << ")";
    }
}

} // namespace
