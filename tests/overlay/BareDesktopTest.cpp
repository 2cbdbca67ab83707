// Overlays on an X desktop without a compositing manager (run by tests/ui-session with
// PLIMZET_UI_SESSION_COMPOSITOR=none), and a compositor that starts and stops during a play.
#include "Eventually.h"
#include "FakeTime.h"
#include "X11Desktop.h"
#include "overlay/ConfettiController.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

const QColor desktopColour(40, 90, 160);

// How a screen looks during a play, against how it looked before and after, sampling every
// other pixel.
struct Look {
    int unchanged = 0;      // as before the play
    int changed = 0;        // drawn over by the overlay
    int changedOutside = 0; // desktop drawn over outside the overlay's shape
    int turnedBlack = 0;    // black where it was not before
    QPoint firstOutside{-1, -1};
};

// `after` (null for none) tells which pixels showed the desktop both before and after the play:
// other windows (the tray host in its corner) may appear or repaint meanwhile as they like.
Look compare(const QImage &before, const QImage &during, const std::optional<QRegion> &shape,
             const QImage *after = nullptr) {
    const QRgb desktop = desktopColour.rgb() & 0xffffff;
    Look look;
    for (int y = 0; y < during.height(); y += 2)
        for (int x = 0; x < during.width(); x += 2) {
            const QRgb was = before.pixel(x, y) & 0xffffff, is = during.pixel(x, y) & 0xffffff;
            if (is == was) {
                ++look.unchanged;
                continue;
            }
            ++look.changed;
            const bool desktopThroughout =
                was == desktop && (!after || (after->pixel(x, y) & 0xffffff) == desktop);
            if (desktopThroughout && shape && !shape->contains(QPoint(x, y)) && look.changedOutside++ == 0)
                look.firstOutside = {x, y};
            if (qRed(is) < 16 && qGreen(is) < 16 && qBlue(is) < 16)
                ++look.turnedBlack;
        }
    return look;
}

class BareDesktopTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the session provides two screens";
        setDesktopBackground(desktopColour);
        for (QScreen *screen : QGuiApplication::screens())
            before.push_back(screen->grabWindow(0).toImage());
    }

    void TearDown() override {
        for (auto &compositor : compositors) {
            compositor->terminate();
            compositor->waitForFinished(5000);
        }
    }

    // Plays a burst from the middle of every screen and steps the clock on until the confetti
    // has spread out; from then on the clock stands still, so the particles hold their places
    // while frames go on.
    void playAndSpread() {
        controller.play("🎉", PlimzetIntensity::massive, PlimzetDuration::short_, PlimzetStyle::burst,
                        std::nullopt);
        ASSERT_EQ(controller.overlays().size(), 2u);
        for (int step = 0; step < 8; ++step) {
            time.advance(0.05);
            const quint64 frames[] = {window(0).frameCount(), window(1).frameCount()};
            ASSERT_TRUE(eventually(
                [&] { return window(0).frameCount() > frames[0] && window(1).frameCount() > frames[1]; },
                5000));
        }
    }

    OverlayWindow &window(int i) { return *controller.overlays()[static_cast<std::size_t>(i)].window; }

    // Waits until the server holds a non-empty shape for overlay i; returns it.
    std::optional<QRegion> waitForCut(int i) {
        std::optional<QRegion> shape;
        const bool cut = eventually(
            [&] {
                shape = serverBoundingShape(window(i).winId());
                return shape && !shape->isEmpty() && window(i).isExposed();
            },
            5000);
        return cut ? shape : std::nullopt;
    }

    void startCompositors() {
        for (int screen = 0; screen < 2; ++screen) {
            auto process = std::make_unique<QProcess>();
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("DISPLAY",
                               QString::fromLatin1(displayWithoutScreen()) + "." + QString::number(screen));
            process->setProcessEnvironment(environment);
            process->start("picom", {"--config", "/dev/null", "--backend", "xrender"});
            ASSERT_TRUE(process->waitForStarted(5000));
            compositors.push_back(std::move(process));
        }
    }

    void stopCompositors() {
        for (auto &compositor : compositors) {
            compositor->terminate();
            ASSERT_TRUE(compositor->waitForFinished(5000));
        }
        compositors.clear();
    }

    FakeTime time;
    ConfettiController controller{std::make_unique<DisplayList>(), time.clock()};
    std::vector<QImage> before;
    std::vector<std::unique_ptr<QProcess>> compositors;
};

TEST_F(BareDesktopTest, WithoutACompositorOnlyTheConfettiCoversTheDesktop) {
    EXPECT_FALSE(controller.compositor().isComposited(0));
    EXPECT_FALSE(controller.compositor().isComposited(1));
    playAndSpread();
    std::vector<std::optional<QRegion>> shapes;
    std::vector<QImage> during;
    for (int i = 0; i < 2; ++i) {
        shapes.push_back(waitForCut(i));
        ASSERT_TRUE(shapes.back() && !shapes.back()->isEmpty())
            << "overlay " << i << " is cut to its content";
        EXPECT_TRUE(window(i).shape().isShaped());
        during.push_back(QGuiApplication::screens().at(i)->grabWindow(0).toImage());
    }
    for (int i = 0; i < 2; ++i)
        window(i).hide();
    for (int i = 0; i < 2; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        const QImage after = QGuiApplication::screens().at(i)->grabWindow(0).toImage();
        const Look look = compare(before[at], during[at], shapes[at], &after);
        EXPECT_EQ(look.turnedBlack, 0) << "screen " << i;
        EXPECT_EQ(look.changedOutside, 0)
            << "screen " << i << ", first at " << look.firstOutside.x() << "," << look.firstOutside.y();
        EXPECT_GT(look.changed, 500) << "confetti on screen " << i;
        EXPECT_GT(look.unchanged, 3 * look.changed)
            << "the desktop shows around the confetti on screen " << i;
    }
}

TEST_F(BareDesktopTest, ACompositorComingAndGoingDuringAPlayIsFollowed) {
    playAndSpread();
    ASSERT_TRUE(waitForCut(0).has_value());

    startCompositors();
    ASSERT_TRUE(eventually(
        [&] { return controller.compositor().isComposited(0) && controller.compositor().isComposited(1); },
        10000))
        << "the new compositing managers are noticed";
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(eventually([&] { return !serverBoundingShape(window(i).winId()); }, 5000))
            << "overlay " << i << " is a plain alpha window again";
        EXPECT_FALSE(window(i).shape().isShaped());
    }
    // The compositor blends the alpha window over the desktop, which it paints in a colour of
    // its own (it shows the root's background only when that is a pixmap).
    Look look;
    int desktop = 0, samples = 0;
    EXPECT_TRUE(eventually(
        [&] {
            const QImage now = QGuiApplication::screens().at(0)->grabWindow(0).toImage();
            look = compare(before[0], now, std::nullopt);
            desktop = samples = 0;
            for (int y = 0; y < now.height(); y += 2)
                for (int x = 0; x < now.width(); x += 2, ++samples)
                    desktop += now.pixel(x, y) == now.pixel(0, now.height() / 2) ? 1 : 0;
            return look.turnedBlack == 0 && desktop > samples * 3 / 4 && desktop < samples;
        },
        5000))
        << "black " << look.turnedBlack << ", desktop " << desktop << " of " << samples;

    // Gone again while the overlays are shown: they show nothing rather than black, until the
    // next showing cuts them to their content again.
    stopCompositors();
    ASSERT_TRUE(eventually(
        [&] { return !controller.compositor().isComposited(0) && !controller.compositor().isComposited(1); },
        10000));
    for (int i = 0; i < 2; ++i) {
        std::optional<QRegion> shape;
        EXPECT_TRUE(eventually(
            [&] {
                shape = serverBoundingShape(window(i).winId());
                return shape && shape->isEmpty();
            },
            5000))
            << "overlay " << i;
    }
    EXPECT_EQ(compare(before[0], QGuiApplication::screens().at(0)->grabWindow(0).toImage(), std::nullopt)
                  .turnedBlack,
              0);

    for (int i = 0; i < 2; ++i)
        window(i).hide();
    playAndSpread();
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(waitForCut(i).has_value()) << "overlay " << i << " shows its confetti again";
}

TEST(WindowShapeTest, TheServerHoldsExactlyTheRectanglesSentHoweverManyThereAre) {
    QWindow window;
    window.setGeometry(0, 0, 200, 100);
    window.create();
    WindowShape shape;
    ASSERT_TRUE(shape.isAvailable());

    // More rectangles than one shape request can carry: only the last ones add the second pixel.
    std::vector<QRect> rects(40000, QRect(0, 0, 1, 1));
    std::fill(rects.begin() + 35000, rects.end(), QRect(10, 5, 1, 1));
    shape.set(window.winId(), rects);
    EXPECT_EQ(serverBoundingShape(window.winId()), QRegion(0, 0, 1, 1) + QRegion(10, 5, 1, 1));

    shape.set(window.winId(), {});
    EXPECT_EQ(serverBoundingShape(window.winId()), QRegion()) << "shaped, showing nothing";
    shape.clear(window.winId());
    EXPECT_FALSE(serverBoundingShape(window.winId())) << "the whole window again";
}

} // namespace
