/*
 * Checks that ConfettiController keeps one overlay window and scene per display, entirely through
 * a FakeDisplays list that the tests reset by hand. Each play() adds a burst to every scene, shows
 * the windows and replaces a single-shot hide timer. A change to the display list takes effect as
 * soon as changed() is emitted, without waiting for the next play. If the number of displays
 * changes, every overlay is rebuilt; if only the frames change, the existing overlays are moved
 * and resized. A FakeTime clock is passed in so that the scenes never read real time.
 */
#include "overlay/ConfettiController.h"

#include "Eventually.h"
#include "FakeTime.h"
#include "overlay/LabelNode.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// Displays the test sets by hand.
class FakeDisplays : public DisplayList {
public:
    QList<Display> displays() const override { return list; }
    int mainIndex() const override { return main; }
    // Replaces the whole list and then emits changed(), so the controller reacts during this call;
    // the tests rely on that when they expect a gone overlay to be deleted before the next play.
    // The first member of each Display entry is left null.
    void set(QList<QRect> frames) {
        list.clear();
        for (const QRect &frame : frames)
            list.append({nullptr, frame});
        emit changed();
    }

    QList<Display> list;
    // Returned unchecked by mainIndex(); the banner cases set it to -1 and 5 to check that the
    // controller falls back to the first display.
    int main = 0;
};

// The banner texts a scene shows (the banner is the only node above the particles).
QStringList bannerTexts(const PlimzetScene &scene) {
    // Only the banner sits above the particles, so any child with a z position above zero is taken
    // as the banner. Its child at index 1 is the label; index 0 is the pill, as PlimzetSceneTest
    // shows.
    QStringList texts;
    for (const auto &child : scene.children())
        if (child->zPosition() > 0)
            texts << static_cast<const LabelNode &>(*child->children().at(1)).text();
    return texts;
}

class ConfettiControllerTest : public testing::Test {
protected:
    ConfettiControllerTest() {
        // The raw pointer is taken before ownership moves into the controller; it stays valid only
        // as long as the controller keeps the list.
        auto owned = std::make_unique<FakeDisplays>();
        displays = owned.get();
        displays->set({QRect(0, 0, 800, 600), QRect(800, 0, 640, 480)});
        controller = std::make_unique<ConfettiController>(std::move(owned), time.clock());
    }

    // Every test play uses the same emoji, a tiny intensity and the rain style, so only the
    // duration and the banner name vary.
    void play(PlimzetDuration duration = PlimzetDuration::brief, std::optional<QString> from = std::nullopt) {
        controller->play("🎉", PlimzetIntensity::tiny, duration, PlimzetStyle::rain, from);
    }

    FakeTime time;
    FakeDisplays *displays;
    std::unique_ptr<ConfettiController> controller;
};

// Overlays and the hide timer are created lazily: nothing exists until the first play. Each window
// must cover its display's frame, stay frameless and on top, let input through, never take focus
// and have an alpha format.
TEST_F(ConfettiControllerTest, FirstPlayBuildsAndShowsOneOverlayPerDisplay) {
    EXPECT_TRUE(controller->overlays().empty());
    EXPECT_EQ(controller->hideTimer(), nullptr);
    play();
    ASSERT_EQ(controller->overlays().size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const Overlay &overlay = controller->overlays()[i];
        EXPECT_TRUE(overlay.window->isVisible());
        EXPECT_EQ(overlay.window->geometry(), displays->list[i].frame);
        const Qt::WindowFlags flags = overlay.window->flags();
        for (const Qt::WindowType flag :
             {Qt::FramelessWindowHint, Qt::BypassWindowManagerHint, Qt::WindowStaysOnTopHint,
              Qt::WindowTransparentForInput, Qt::WindowDoesNotAcceptFocus})
            EXPECT_TRUE(flags.testFlag(flag)) << "missing window flag " << std::hex << flag;
        EXPECT_TRUE(overlay.window->requestedFormat().hasAlpha());
        EXPECT_EQ(overlay.scene->size(), QSizeF(displays->list[i].frame.size()));
        EXPECT_EQ(overlay.window->scene(), overlay.scene.get());
        ASSERT_EQ(overlay.scene->bursts().size(), 1u);
        EXPECT_FALSE(overlay.scene->isPaused());
    }
}

// The expected interval is the burst's spawn window plus 2 s. For example, brief spawns for 1 s,
// so it hides after 3000 ms; short spawns for 2.5 s, so it hides after 4500 ms.
TEST_F(ConfettiControllerTest, HidesAfterTheSpawnWindowPlusTwoSeconds) {
    const struct {
        PlimzetDuration duration;
        int milliseconds;
    } cases[] = {{PlimzetDuration::brief, 3000},
                 {PlimzetDuration::short_, 4500},
                 {PlimzetDuration::medium, 7000},
                 {PlimzetDuration::long_, 10000},
                 {PlimzetDuration::epic, 14000}};
    // The same controller plays every case in turn, so each play also has to replace the timer set
    // by the case before it.
    for (const auto &c : cases) {
        play(c.duration);
        ASSERT_NE(controller->hideTimer(), nullptr);
        EXPECT_EQ(controller->hideTimer()->interval(), c.milliseconds) << rawValue(c.duration).toStdString();
        EXPECT_TRUE(controller->hideTimer()->isActive());
        EXPECT_TRUE(controller->hideTimer()->isSingleShot());
    }
}

TEST_F(ConfettiControllerTest, LaterPlayReplacesThePendingHideEvenWhenItIsSooner) {
    play(PlimzetDuration::epic);
    const QTimer *first = controller->hideTimer();
    // The QPointer becomes null when the replaced timer is deleted, which is how the test tells a
    // cancelled timer from a merely restarted one.
    QPointer<const QTimer> watch(first);
    play(PlimzetDuration::brief);
    EXPECT_TRUE(watch.isNull()) << "the earlier hide is cancelled";
    EXPECT_EQ(controller->hideTimer()->interval(), 3000);
    for (const Overlay &overlay : controller->overlays())
        EXPECT_EQ(overlay.scene->bursts().size(), 2u) << "the second burst joins the running one";

    // Waits for the 3000 ms brief hide; the 5000 ms limit leaves room on a slow machine.
    ASSERT_TRUE(eventually([&] { return !controller->overlays()[0].window->isVisible(); }, 5000));
    for (const Overlay &overlay : controller->overlays())
        EXPECT_FALSE(overlay.window->isVisible());
    EXPECT_NE(controller->hideTimer(), nullptr) << "the fired timer is kept";
    EXPECT_EQ(controller->overlays()[0].scene->bursts().size(), 2u) << "hiding leaves the scenes alone";
}

// A change in the number of displays drops every overlay, even those whose display remains, so
// bursts that were already running are lost with their scenes.
TEST_F(ConfettiControllerTest, ChangedNumberOfDisplaysRebuildsEveryOverlay) {
    play();
    const OverlayWindow *old = controller->overlays()[0].window.get();
    QPointer<const QWindow> oldWindow(old);

    displays->set({QRect(0, 0, 1024, 768)});
    play();
    ASSERT_EQ(controller->overlays().size(), 1u);
    EXPECT_TRUE(oldWindow.isNull()) << "old overlays are dropped";
    EXPECT_EQ(controller->overlays()[0].window->geometry(), QRect(0, 0, 1024, 768));
    EXPECT_EQ(controller->overlays()[0].scene->bursts().size(), 1u) << "old particles go with their scene";

    displays->set({QRect(0, 0, 1024, 768), QRect(1024, 0, 800, 600), QRect(0, 768, 800, 600)});
    play();
    EXPECT_EQ(controller->overlays().size(), 3u);
    EXPECT_EQ(controller->overlays()[2].window->geometry(), QRect(0, 768, 800, 600));
}

// The long duration keeps the first play's hide timer from firing while the display is removed.
TEST_F(ConfettiControllerTest, ADisplayGoneWhileAPlayShowsLeavesNoWindowBehind) {
    play(PlimzetDuration::long_);
    QPointer<const QWindow> second(controller->overlays()[1].window.get());
    ASSERT_TRUE(second->isVisible());

    displays->set({QRect(0, 0, 800, 600)});
    EXPECT_TRUE(second.isNull()) << "the gone display's overlay goes at once, not at the next play";
    for (const Overlay &overlay : controller->overlays())
        EXPECT_NE(overlay.window.get(), second.data());
    play();
    ASSERT_EQ(controller->overlays().size(), 1u);
    EXPECT_TRUE(controller->overlays()[0].window->isVisible());
}

// The display count stays at two, so the same window and scene objects are reused and adjusted in
// place. The first scene now holds 2 bursts, the old one and the new one.
TEST_F(ConfettiControllerTest, ResizedDisplaysMoveAndResizeTheExistingOverlays) {
    play();
    const OverlayWindow *first = controller->overlays()[0].window.get();
    const PlimzetScene *scene = controller->overlays()[0].scene.get();
    displays->set({QRect(0, 0, 1280, 720), QRect(1280, 100, 1920, 1080)});
    play();
    ASSERT_EQ(controller->overlays().size(), 2u);
    EXPECT_EQ(controller->overlays()[0].window.get(), first);
    EXPECT_EQ(controller->overlays()[0].scene.get(), scene);
    EXPECT_EQ(controller->overlays()[0].scene->bursts().size(), 2u);
    EXPECT_EQ(controller->overlays()[1].window->geometry(), QRect(1280, 100, 1920, 1080));
    EXPECT_EQ(controller->overlays()[1].scene->size(), QSizeF(1920, 1080));
}

// The banner goes on the main display only, and only when a name is given. An empty name still
// gives a banner; only nullopt suppresses it. A main index of -1 or one past the list falls back
// to display 0.
TEST_F(ConfettiControllerTest, BannerOnlyOnTheMainDisplayAndOnlyWithAName) {
    const struct {
        int main;
        std::optional<QString> from;
        QStringList first, second;
    } cases[] = {
        {0, std::nullopt, {}, {}},
        {1, QString("Ann"), {}, {"✨ from Ann"}},
        {0, QString(""), {"✨ from "}, {}},
        {-1, QString("Bo"), {"✨ from Bo"}, {}}, // no main display: the first
        {5, QString("Bo"), {"✨ from Bo"}, {}},  // not in the list: the first
    };
    for (const auto &c : cases) {
        FakeTime clock;
        auto owned = std::make_unique<FakeDisplays>();
        owned->set({QRect(0, 0, 800, 600), QRect(800, 0, 800, 600)});
        owned->main = c.main;
        // A fresh controller is built per case because the main index is set before the display
        // list is handed over.
        ConfettiController fresh(std::move(owned), clock.clock());
        fresh.play("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain, c.from);
        EXPECT_EQ(bannerTexts(*fresh.overlays()[0].scene), c.first) << c.main;
        EXPECT_EQ(bannerTexts(*fresh.overlays()[1].scene), c.second) << c.main;
    }
}

// With no displays, play() returns without creating overlays or a timer.
TEST_F(ConfettiControllerTest, NoDisplayShowsNothingAndSchedulesNoHide) {
    displays->set({});
    play();
    EXPECT_TRUE(controller->overlays().empty());
    EXPECT_EQ(controller->hideTimer(), nullptr);
}

// Clearing the flag by hand simulates the platform losing input transparency. The display change
// that follows must set the flag again on every overlay, including overlays that are only resized.
TEST_F(ConfettiControllerTest, DisplayChangesReapplyInputTransparency) {
    play();
    // Stand in for the platform dropping the input shape when screens change.
    for (const Overlay &overlay : controller->overlays())
        overlay.window->setFlag(Qt::WindowTransparentForInput, false);
    displays->set({QRect(0, 0, 800, 600), QRect(800, 0, 700, 500)});
    for (const Overlay &overlay : controller->overlays())
        EXPECT_TRUE(overlay.window->flags().testFlag(Qt::WindowTransparentForInput));
}

// setCalm changes only bursts added afterwards: the first burst keeps its full motion. The calm
// burst still gets the banner and the normal hide interval.
TEST_F(ConfettiControllerTest, CalmAppliesToTheNextPlayOnEveryDisplayAndKeepsTheBanner) {
    play();
    controller->setCalm(true);
    play(PlimzetDuration::brief, QString("Ann"));
    for (const Overlay &overlay : controller->overlays()) {
        ASSERT_EQ(overlay.scene->bursts().size(), 2u);
        EXPECT_FALSE(overlay.scene->bursts()[0].calm) << "a play under way keeps its motion";
        EXPECT_TRUE(overlay.scene->bursts()[1].calm);
    }
    EXPECT_EQ(bannerTexts(*controller->overlays()[0].scene), QStringList{"✨ from Ann"});
    EXPECT_EQ(controller->hideTimer()->interval(), 3000) << "same duration as the full version";

    // Overlays built after the choice are calm too.
    displays->set({QRect(0, 0, 1024, 768)});
    // The rebuilt single-display overlay takes the calm setting from the controller, so its first
    // burst is calm.
    play();
    EXPECT_TRUE(controller->overlays()[0].scene->bursts()[0].calm);
    controller->setCalm(false);
    play();
    // Index 1 is the burst added after calm was turned off; index 0 is still the calm one from the
    // previous play.
    EXPECT_FALSE(controller->overlays()[0].scene->bursts()[1].calm);
}

} // namespace
