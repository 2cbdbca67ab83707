/*
 * Drives PlimzetScene frame by frame with a FakeTime clock that starts at 1000 s and a seeded
 * RandomSource, so every spawn and every step can be reproduced. A burst is planned as a number of
 * batches spread evenly over its spawn window. advanceFrame spawns every batch that is due, then
 * moves all particles by a time step capped at 0.05 s. A scene with no bursts and no particles
 * pauses itself and calls onIdle once. The tests also cover the banner's fade, calm bursts that
 * fade in place, resizing and edge cases such as a zero-sized scene.
 */
#include "overlay/PlimzetScene.h"

#include "FakeTime.h"
#include "overlay/ShapeNode.h"

#include <QGuiApplication>
#include <cmath>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

constexpr double W = 1920;
constexpr double H = 1080;

class PlimzetSceneTest : public testing::Test {
protected:
    FakeTime time;
    // Uses the fixture's own clock, so a batch's due time and the frame time passed to
    // advanceFrame come from the same source.
    PlimzetScene scene{QSizeF(W, H), time.clock(), std::make_unique<RandomSource>(42)};

    // One frame as the view runs it.
    void frameAt(double seconds) {
        time.set(seconds);
        scene.advanceFrame(seconds);
    }
    // Sends every live particle far off screen in its direction of travel.
    void sendAllAway() {
        for (const auto &p : scene.particles()) {
            // The particles are moved a million points in their direction of travel, so the next
            // step removes all of them without waiting for them to fall.
            p->x = p->style == PlimzetStyle::left ? -1e6 : 1e6;
            p->y = p->style == PlimzetStyle::rise ? -1e6 : 1e6;
        }
    }
};

struct PlanCase {
    PlimzetIntensity intensity;
    PlimzetDuration duration;
    int batches;
    int perBatch;
};

TEST_F(PlimzetSceneTest, PlansBatchesAndSpawnsThemAllByTheEndOfTheWindow) {
    // The batches and the particles per batch depend on both the intensity and the duration. For
    // example, massive with brief gives 5 batches of 80, and massive with epic spreads the
    // particles over 60 batches of 7.
    const PlanCase cases[] = {
        {PlimzetIntensity::tiny, PlimzetDuration::brief, 5, 3},
        {PlimzetIntensity::medium, PlimzetDuration::short_, 12, 9},
        {PlimzetIntensity::massive, PlimzetDuration::brief, 5, 80},
        {PlimzetIntensity::tiny, PlimzetDuration::epic, 60, 1},
        {PlimzetIntensity::massive, PlimzetDuration::epic, 60, 7},
        {PlimzetIntensity::small, PlimzetDuration::medium, 25, 2},
        {PlimzetIntensity::large, PlimzetDuration::long_, 40, 5},
    };
    for (const PlanCase &c : cases) {
        FakeTime clock;
        PlimzetScene fresh(QSizeF(W, H), clock.clock(), std::make_unique<RandomSource>(7));
        fresh.addBurst("🎉", c.intensity, c.duration, PlimzetStyle::rain);
        ASSERT_EQ(fresh.bursts().size(), 1u);
        const Burst &burst = fresh.bursts().front();
        EXPECT_EQ(burst.batches, c.batches)
            << rawValue(c.intensity).toStdString() << "/" << rawValue(c.duration).toStdString();
        EXPECT_EQ(burst.perBatch, c.perBatch);
        // The start time is the clock's value when the burst is added, not the first frame.
        EXPECT_EQ(burst.start, 1000.0);
        EXPECT_TRUE(fresh.particles().empty()) << "nothing spawns before the first frame";

        // Frames 1 s apart move particles by at most 0.05 s, so none leaves the screen.
        for (double t = 1000.0; t <= 1000.0 + burst.duration + 1; t += 1.0) {
            clock.set(t);
            fresh.advanceFrame(t);
        }
        // Stepping 1 s at a time until one second past the window has spawned every planned batch,
        // and the 0.05 s step cap keeps them all on screen.
        EXPECT_EQ(fresh.particles().size(), static_cast<std::size_t>(c.batches * c.perBatch));
    }
}

TEST_F(PlimzetSceneTest, SpawnsEachBatchExactlyWhenItFallsDue) {
    scene.addBurst("🎈", PlimzetIntensity::medium, PlimzetDuration::short_, PlimzetStyle::rain);
    const Burst burst = scene.bursts().front();
    for (int k = 0; k < burst.batches; ++k) {
        // Medium with short spreads 12 batches over 2.5 s, so batch k falls due at 2.5k/12 s. A
        // frame one ulp earlier must not spawn it.
        const double due = 1000.0 + 2.5 * k / 12;
        frameAt(std::nextafter(due, 0.0));
        EXPECT_EQ(scene.bursts().front().spawnedBatches, k) << "batch " << k << " before its time";
        frameAt(due);
        EXPECT_EQ(scene.bursts().front().spawnedBatches, k + 1) << "batch " << k << " at its time";
    }
    // 12 batches of 9 particles gives 108.
    EXPECT_EQ(scene.particles().size(), 108u);
}

TEST_F(PlimzetSceneTest, FirstStepAfterIdleDrawsTheFirstBatchAtItsLaunchPositions) {
    scene.addBurst("⭐️", PlimzetIntensity::small, PlimzetDuration::brief, PlimzetStyle::burst);
    // The first step after the scene was idle uses dt = 0, so the particles keep their launch
    // values. The burst style launches them from the centre of the screen.
    frameAt(1000.0);
    ASSERT_EQ(scene.particles().size(), 8u);
    EXPECT_EQ(scene.lastFrame(), 1000.0);
    for (const auto &p : scene.particles()) {
        EXPECT_EQ(p->x, W / 2);
        EXPECT_EQ(p->y, H / 2);
        // Nodes draw with y flipped, at H - y, because the simulation's y axis points the other
        // way.
        EXPECT_EQ(p->node->position(), QPointF(W / 2, H - H / 2));
        EXPECT_EQ(p->node->rotation(), p->rotation);
        EXPECT_EQ(p->node->fontSize(), p->size);
        EXPECT_GE(p->size, 28);
        EXPECT_LE(p->size, 44);
        EXPECT_GE(p->rotation, -M_PI / 2);
        EXPECT_LT(p->rotation, M_PI / 2);
        EXPECT_GE(p->spin, -3);
        EXPECT_LT(p->spin, 3);
        EXPECT_EQ(p->node->text(), "⭐️");
    }
}

TEST_F(PlimzetSceneTest, LateFrameSpawnsEveryOverdueBatchButMovesOnlyAClampedStep) {
    scene.addBurst("🎉", PlimzetIntensity::medium, PlimzetDuration::short_, PlimzetStyle::rain);
    frameAt(1000.0);
    ASSERT_EQ(scene.particles().size(), 9u);
    struct Before {
        double x, y, vx, vy, rotation, spin;
    };
    std::vector<Before> before;
    for (const auto &p : scene.particles())
        before.push_back({p->x, p->y, p->vx, p->vy, p->rotation, p->spin});

    // The 1 s gap is capped to a 0.05 s step for motion, but every batch due by then is still
    // spawned: 5 batches of 9 gives 45 particles.
    frameAt(1001.0);
    // Batches due at 0, 0.208…, 0.416…, 0.625, 0.833… s: four more in this one step.
    EXPECT_EQ(scene.bursts().front().spawnedBatches, 5);
    EXPECT_EQ(scene.particles().size(), 45u);
    for (std::size_t i = 0; i < before.size(); ++i) {
        const Particle &p = *scene.particles()[i];
        // Gravity of 380 per second squared is added to vy first, and the new vy is then used for
        // the position: semi-implicit Euler.
        const double vy = before[i].vy + 380 * 0.05; // velocity first, then position
        EXPECT_DOUBLE_EQ(p.vx, before[i].vx);
        EXPECT_DOUBLE_EQ(p.vy, vy);
        EXPECT_DOUBLE_EQ(p.x, before[i].x + before[i].vx * 0.05);
        EXPECT_DOUBLE_EQ(p.y, before[i].y + vy * 0.05);
        EXPECT_DOUBLE_EQ(p.rotation, before[i].rotation + before[i].spin * 0.05);
        EXPECT_DOUBLE_EQ(p.node->position().y(), H - p.y);
    }
    // Particles spawned in a step are moved in that same step.
    const Particle &newest = *scene.particles().back();
    // The newest rain particle launched with vy of at least 80 and has already had one capped step
    // of gravity added.
    EXPECT_GT(newest.vy, 80 + 380 * 0.05 - 1e-9);

    // A short frame is not clamped.
    const Particle &first = *scene.particles().front();
    const double y = first.y, vy = first.vy;
    // A 0.01 s frame is below the cap and is used as it is.
    frameAt(1001.01);
    EXPECT_DOUBLE_EQ(first.vy, vy + 380 * (1001.01 - 1001.0));
    EXPECT_DOUBLE_EQ(first.y, y + first.vy * (1001.01 - 1001.0));
}

TEST_F(PlimzetSceneTest, BurstStaysUntilItsWindowHasEndedThenTheSceneGoesIdle) {
    int idleCalls = 0;
    scene.onIdle = [&] { ++idleCalls; };
    scene.addBurst("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain);
    frameAt(1000.0);
    // Tiny with brief has 5 batches 0.2 s apart over a 1 s window.
    frameAt(1000.8); // the last batch is due at 0.8 s
    EXPECT_EQ(scene.bursts().front().spawnedBatches, 5);
    sendAllAway();
    frameAt(1000.9);
    EXPECT_TRUE(scene.particles().empty());
    EXPECT_EQ(scene.bursts().size(), 1u) << "the window lasts until start + duration";
    frameAt(1001.0);
    // The window ends at start + duration = 1001.0. It is only removed once the frame time is
    // strictly past that.
    EXPECT_EQ(scene.bursts().size(), 1u) << "the window's end is not yet past";
    EXPECT_FALSE(scene.isPaused());
    EXPECT_EQ(idleCalls, 0);

    frameAt(1001.001);
    EXPECT_TRUE(scene.bursts().empty());
    EXPECT_TRUE(scene.isPaused());
    // Going idle resets lastFrame to 0, so the next wake-up steps with dt = 0.
    EXPECT_EQ(scene.lastFrame(), 0);
    EXPECT_EQ(idleCalls, 1);
    // Removing the particles also removes their label nodes from the scene.
    EXPECT_TRUE(scene.children().empty()) << "labels of gone particles leave the scene";

    // Paused: frames run no step.
    frameAt(1005.0);
    EXPECT_EQ(idleCalls, 1);
    EXPECT_FALSE(scene.needsFrames());

    // A new burst wakes the scene and its first step uses dt = 0 again.
    time.set(1010.0);
    scene.addBurst("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rise);
    EXPECT_FALSE(scene.isPaused());
    frameAt(1010.0);
    for (const auto &p : scene.particles())
        EXPECT_DOUBLE_EQ(p->node->position().y(), H - p->y);
    // A rise particle launches at least 40 points beyond the height. Because the first step has dt
    // = 0, it has not moved yet.
    EXPECT_GT(scene.particles().front()->y, H + 40 - 1e-9);
}

TEST_F(PlimzetSceneTest, EmptySceneGoesIdleOnItsFirstStep) {
    int idleCalls = 0;
    scene.onIdle = [&] { ++idleCalls; };
    EXPECT_FALSE(scene.isPaused());
    // With no bursts, the very first step finds nothing to do and pauses the scene.
    frameAt(1000.0);
    EXPECT_TRUE(scene.isPaused());
    EXPECT_EQ(idleCalls, 1);
}

TEST_F(PlimzetSceneTest, TwoBurstsRunSideBySideUntilBothAreDone) {
    scene.addBurst("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain);
    scene.addBurst("🎈", PlimzetIntensity::small, PlimzetDuration::short_, PlimzetStyle::left);
    frameAt(1000.0);
    EXPECT_EQ(scene.particles().size(), 3u + 4u);
    // By 1001.5 the brief rain window (which ends at 1001) is over, while the short left window
    // runs until 1002.5.
    frameAt(1001.5);
    sendAllAway();
    frameAt(1001.6);
    ASSERT_EQ(scene.bursts().size(), 1u);
    EXPECT_EQ(scene.bursts().front().emoji, "🎈");
    EXPECT_FALSE(scene.isPaused());
    frameAt(1002.6);
    sendAllAway();
    frameAt(1002.7);
    EXPECT_TRUE(scene.bursts().empty());
    EXPECT_TRUE(scene.isPaused());
}

TEST_F(PlimzetSceneTest, LeftoverParticlesKeepFlyingWhenANewBurstArrives) {
    scene.addBurst("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain);
    frameAt(1000.0);
    frameAt(1001.5);
    ASSERT_TRUE(scene.bursts().empty());
    // With no bursts left, the particles still flying keep the scene running.
    const std::size_t flying = scene.particles().size();
    ASSERT_GT(flying, 0u);
    scene.addBurst("🎈", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain);
    // Adding a burst to a scene that is running keeps its frame time. Only a paused scene restarts
    // at dt = 0.
    EXPECT_NE(scene.lastFrame(), 0) << "a running scene keeps its frame time";
    frameAt(1001.51);
    // The new tiny burst's first batch falls due at once: 3 more particles.
    EXPECT_EQ(scene.particles().size(), flying + 3);
}

TEST_F(PlimzetSceneTest, ResizeKeepsSimulationCoordinatesAndRedrawsAgainstTheNewHeight) {
    scene.addBurst("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::right);
    frameAt(1000.0);
    const Particle &p = *scene.particles().front();
    // A strip 10 points high: a batch launched against the old height of 1080 would almost
    // surely put some particle far below its top.
    scene.setSize(QSizeF(800, 10));
    // The strip is 10 points high, so a batch launched against the old height of 1080 would almost
    // surely put some particle far below its top.
    const double x = p.x, y = p.y;
    frameAt(1000.01);
    EXPECT_NEAR(p.x, x + p.vx * 0.01, 1e-9);
    EXPECT_NEAR(p.y, y + p.vy * 0.01, 1e-9);
    // The simulation coordinates are unchanged, but the flip now uses the new height of 10.
    EXPECT_DOUBLE_EQ(p.node->position().y(), 10 - p.y);
    // Later batches launch against the new size.
    const std::size_t before = scene.particles().size();
    // The gap of 0.19 s spawns the batch due at 0.2 s, and the new particles move by one step
    // capped at 0.05 s.
    frameAt(1000.2);
    ASSERT_EQ(scene.particles().size(), before + 3);
    for (std::size_t i = before; i < scene.particles().size(); ++i)
        EXPECT_LE(scene.particles()[i]->y, 10 + 25 * 0.05);
}

TEST_F(PlimzetSceneTest, ZeroSizedSceneStillSpawnsAndRemoves) {
    PlimzetScene empty(QSizeF(0, 0), time.clock(), std::make_unique<RandomSource>(3));
    empty.addBurst("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::burst);
    time.set(1000.0);
    empty.advanceFrame(1000.0);
    EXPECT_EQ(empty.particles().size(), 3u);
    // Steps every 0.05 s for 10 s, so the particles leave even bounds of zero size and the scene
    // goes idle.
    for (double t = 1000.05; t < 1010; t += 0.05) {
        time.set(t);
        empty.advanceFrame(t);
    }
    EXPECT_TRUE(empty.particles().empty());
    EXPECT_TRUE(empty.isPaused());
}

TEST_F(PlimzetSceneTest, BannerIsADarkPillInTheTopRightCornerFadingOverThreeSeconds) {
    scene.showBanner("✨ from Ann");
    ASSERT_EQ(scene.children().size(), 1u);
    const SpriteNode &banner = *scene.children().front();
    ASSERT_EQ(banner.children().size(), 2u);
    ASSERT_EQ(banner.children()[0]->kind(), SpriteNode::Kind::shape);
    ASSERT_EQ(banner.children()[1]->kind(), SpriteNode::Kind::label);
    const auto &pill = static_cast<const ShapeNode &>(*banner.children()[0]);
    const auto &label = static_cast<const LabelNode &>(*banner.children()[1]);

    EXPECT_EQ(label.text(), "✨ from Ann");
    EXPECT_EQ(label.fontSize(), 15);
    EXPECT_EQ(label.fontFamily(), QGuiApplication::font().family()) << "the text font, not the emoji font";
    EXPECT_EQ(label.fontWeight(), QFont::DemiBold);
    EXPECT_EQ(label.color(), QColor(Qt::white));
    // The pill is the label's width plus 32 points of padding, and 35 points high. Its centre sits
    // 20 points in from the top-right corner, in y-up coordinates.
    const double w = label.width() + 32;
    EXPECT_GT(w, 32 + 40);
    EXPECT_EQ(pill.size(), QSizeF(w, 35));
    EXPECT_EQ(pill.cornerRadius(), 10);
    EXPECT_EQ(pill.fillColor(), QColor::fromRgbF(0, 0, 0, 0.75f));
    EXPECT_EQ(pill.strokeColor().alpha(), 0);
    EXPECT_EQ(pill.position(), QPointF());
    EXPECT_EQ(label.position(), QPointF());
    EXPECT_DOUBLE_EQ(banner.position().x(), W - w / 2 - 20);
    EXPECT_DOUBLE_EQ(banner.position().y(), H - 17.5 - 20);
    // The banner starts fully transparent and is stepped by frames like the particles.
    EXPECT_EQ(banner.alpha(), 0);

    // The banner plays no part in the idle test, but its fade runs to its end.
    frameAt(1000.0);
    // The banner does not count toward the idle test, so the scene pauses; needsFrames stays true
    // until the fade has finished.
    EXPECT_TRUE(scene.isPaused());
    EXPECT_TRUE(scene.needsFrames());
    const struct {
        double at;
        double alpha;
    } timeline[] = {{1000.15, 0.5}, {1000.3, 1.0}, {1002.0, 1.0}, {1002.7, 1.0}, {1002.85, 0.5}};
    for (const auto &point : timeline) {
        frameAt(point.at);
        ASSERT_EQ(scene.children().size(), 1u) << point.at;
        EXPECT_NEAR(scene.children().front()->alpha(), point.alpha, 1e-9) << point.at;
    }
    frameAt(1003.01);
    // After 3 s the banner is removed and the scene no longer needs frames.
    EXPECT_TRUE(scene.children().empty());
    EXPECT_FALSE(scene.needsFrames());
}

TEST_F(PlimzetSceneTest, CalmBurstFadesEachEmojiInAndOutInPlaceOverTheSameWindow) {
    scene.setCalm(true);
    scene.addBurst("🎉", PlimzetIntensity::medium, PlimzetDuration::short_, PlimzetStyle::burst);
    ASSERT_TRUE(scene.bursts().front().calm);
    frameAt(1000.0);
    ASSERT_EQ(scene.particles().size(), 9u);
    struct Start {
        QPointF position;
        double rotation;
    };
    std::vector<Start> first;
    for (const auto &p : scene.particles()) {
        EXPECT_TRUE(p->calm);
        // Calm particles are placed anywhere at least 40 points from the edges and start with an
        // alpha of 0.
        EXPECT_EQ(p->node->alpha(), 0) << "born invisible";
        // Anywhere on the screen, clear of its edges; not all from the middle as a burst would.
        EXPECT_GE(p->x, 40);
        EXPECT_LE(p->x, W - 40);
        EXPECT_GE(p->y, 40);
        EXPECT_LE(p->y, H - 40);
        first.push_back({p->node->position(), p->node->rotation()});
    }
    EXPECT_NE(scene.particles()[0]->x, scene.particles()[1]->x);

    // The alpha follows fade in, stay, fade out; nothing moves or turns meanwhile.
    const struct {
        double at;
        double alpha;
    } timeline[] = {{1000.1, 0.25}, {1000.4, 1.0}, {1001.0, 1.0}, {1001.4, 1.0}, {1001.6, 0.5}};
    for (const auto &point : timeline) {
        frameAt(point.at);
        for (std::size_t i = 0; i < first.size(); ++i) {
            const Particle &p = *scene.particles()[i];
            EXPECT_NEAR(p.node->alpha(), point.alpha, 1e-9) << point.at;
            EXPECT_EQ(p.node->position(), first[i].position) << point.at;
            EXPECT_EQ(p.node->rotation(), first[i].rotation) << point.at;
        }
    }
    // The first batch is gone at 1.8 s, the rest still come on time and leave after their own 1.8 s.
    frameAt(1001.81);
    // By 1.81 s the batches due at 2.5k/12 for k = 0 to 8 have spawned, and batch 0 has died after
    // calmLifetime, leaving 8 × 9 = 72 particles.
    EXPECT_EQ(scene.bursts().front().spawnedBatches, 9);
    EXPECT_EQ(scene.particles().size(), 8u * 9u);
    frameAt(1000.0 + 2.5 * 11 / 12);
    EXPECT_EQ(scene.bursts().front().spawnedBatches, 12);
    const double lastBorn = 1000.0 + 2.5 * 11 / 12;
    // The last batch, born at 2.5 × 11/12 ≈ 2.29 s, lives for calmLifetime; just before that ends,
    // particles remain.
    frameAt(lastBorn + PlimzetScene::calmLifetime - 0.01);
    EXPECT_FALSE(scene.particles().empty());
    frameAt(lastBorn + PlimzetScene::calmLifetime + 1e-9);
    EXPECT_TRUE(scene.particles().empty());
    EXPECT_TRUE(scene.isPaused());
    EXPECT_TRUE(scene.children().empty());
    // Gone before the overlays hide, 2 s after the spawn window.
    EXPECT_LT(lastBorn + PlimzetScene::calmLifetime, 1000.0 + 2.5 + 2.0);
}

TEST_F(PlimzetSceneTest, BurstsKeepTheModeTheyWereAddedIn) {
    scene.addBurst("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain);
    scene.setCalm(true);
    scene.addBurst("🎈", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain);
    // The two frames apply one 0.05 s step. Only the full burst falls, so gravity makes its vy
    // non-zero while calm particles keep vy at 0.
    frameAt(1000.0);
    frameAt(1000.05);
    ASSERT_EQ(scene.particles().size(), 6u);
    for (const auto &p : scene.particles()) {
        const bool calm = p->node->text() == "🎈";
        EXPECT_EQ(p->calm, calm);
        // The emoji tells the two bursts apart: 🎈 was added after setCalm(true).
        EXPECT_EQ(p->vy != 0, !calm) << "only the full burst falls";
    }
}

// A screen narrower than twice the edge distance puts every calm emoji on its middle line.
TEST_F(PlimzetSceneTest, CalmSceneSmallerThanItsInsetStillPlacesEmojiInside) {
    // A 50 × 30 scene is smaller than twice the 40-point inset in both directions, so each emoji
    // is placed at the centre.
    PlimzetScene tiny(QSizeF(50, 30), time.clock(), std::make_unique<RandomSource>(5));
    tiny.setCalm(true);
    tiny.addBurst("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain);
    // frameAt sets the shared clock and also steps the fixture's own scene, which plays no part in
    // this test.
    frameAt(1000.0);
    tiny.advanceFrame(1000.0);
    ASSERT_EQ(tiny.particles().size(), 3u);
    for (const auto &p : tiny.particles()) {
        EXPECT_EQ(p->x, 25);
        EXPECT_EQ(p->y, 15);
    }
}

} // namespace
