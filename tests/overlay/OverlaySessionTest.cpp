#include "Eventually.h"
#include "X11Desktop.h"
#include "overlay/ConfettiController.h"
#include "overlay/FullScreenProbe.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// An ordinary window of one plain colour that counts the clicks it receives.
class TargetWindow : public QRasterWindow {
public:
    explicit TargetWindow(QColor colour) : m_colour(colour) {}
    int presses = 0;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), m_colour); }
    void mousePressEvent(QMouseEvent *) override { ++presses; }

private:
    QColor m_colour;
};

QString xdotool(const QStringList &arguments) {
    QProcess process;
    process.start("xdotool", arguments);
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Pixels of a strong colour (the confetti), as opposed to the grey, black and white desktop.
int colourfulPixels(const QImage &image) {
    int count = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.hsvSaturationF() > 0.5 && colour.valueF() > 0.3)
                ++count;
        }
    return count;
}

class OverlaySessionTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the session provides two screens";
        // A light backdrop under the banner's corner, so that the dark pill shows against it
        // whatever the desktop's own background is.
        QScreen *main = QGuiApplication::screens().at(0);
        backdrop.setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        backdrop.setScreen(main);
        backdrop.setGeometry(main->geometry().right() - 319, 0, 320, 120);
        backdrop.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop));
        target.setScreen(QGuiApplication::screens().at(0));
        target.setGeometry(200, 200, 400, 300);
        target.show();
        target.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&target));
    }

    TargetWindow backdrop{QColor(220, 220, 220)};
    TargetWindow target{QColor(128, 128, 128)};
    ConfettiController &controller = ConfettiController::shared();
};

TEST_F(OverlaySessionTest, PlayCoversEveryScreenPassesClicksThroughAndNeverTakesFocus) {
    // The banner's dark pill sits 20 points inside the top-right corner of the focused screen,
    // over the light backdrop. It is fully shown only from 0.3 to 2.7 s after the play, so it is
    // looked at first.
    const auto pillValue = [] {
        QScreen *main = QGuiApplication::screens().at(0);
        const QImage corner = main->grabWindow(0, main->geometry().width() - 30, 30, 8, 8).toImage();
        return corner.pixelColor(4, 4).valueF();
    };
    ASSERT_GT(pillValue(), 0.6) << "the corner shows the light backdrop before the play";

    // A short burst hides 4.5 s after the play: room for every check below on a loaded machine.
    controller.play("🎉", PlimzetIntensity::massive, PlimzetDuration::short_, PlimzetStyle::burst,
                    QString("Ann"));
    const auto &overlays = controller.overlays();
    ASSERT_EQ(overlays.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        QScreen *screen = QGuiApplication::screens().at(i);
        OverlayWindow &window = *overlays[i].window;
        EXPECT_EQ(window.screen(), screen);
        EXPECT_EQ(window.geometry(), screen->geometry());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    EXPECT_TRUE(eventually([&] { return pillValue() < 0.35; }, 2000))
        << "banner pill on the screen holding the focus, value " << pillValue();

    // The confetti shows on both screens once it has spread out from the centre.
    for (int i = 0; i < 2; ++i) {
        QScreen *screen = QGuiApplication::screens().at(i);
        int colourful = 0;
        EXPECT_TRUE(eventually(
            [&] { return (colourful = colourfulPixels(screen->grabWindow(0).toImage())) > 500; }, 3000))
            << "confetti visible on screen " << i << ", colourful pixels " << colourful;
    }

    // A click on a point the overlay covers reaches the window below.
    ASSERT_TRUE(overlays[0].window->isExposed()) << "the overlay still covers the point clicked";
    xdotool({"mousemove", "--screen", "0", "400", "350", "click", "1"});
    EXPECT_TRUE(eventually([&] { return target.presses == 1; }, 3000));
    EXPECT_TRUE(overlays[0].window->isVisible());

    // The overlays never take the focus.
    EXPECT_EQ(QGuiApplication::focusWindow(), &target);
    EXPECT_EQ(xdotool({"getwindowfocus"}).toULongLong(), target.winId());
    for (const Overlay &overlay : overlays)
        EXPECT_FALSE(overlay.window->isActive());

    // After the hide delay the overlays are gone: still mapped, cut to nothing. The confetti still
    // flying then moves on unseen until each scene has nothing left and goes idle; from then on no
    // frame runs at all.
    ASSERT_TRUE(eventually([&] { return !overlays[0].window->isShowing(); }, 8000));
    EXPECT_FALSE(overlays[0].scene->particles().empty()) << "the burst was still flying when hidden";
    for (const Overlay &overlay : overlays) {
        EXPECT_FALSE(overlay.window->isShowing());
        EXPECT_EQ(serverBoundingShape(overlay.window->winId()), QRegion()) << "the server shows none of it";
    }
    EXPECT_EQ(colourfulPixels(QGuiApplication::screens().at(1)->grabWindow(0).toImage()), 0)
        << "confetti left on the screen";
    const auto idle = [&] {
        for (const Overlay &overlay : overlays)
            if (!overlay.scene->isPaused() || !overlay.scene->particles().empty() ||
                overlay.window->isFrameClockRunning())
                return false;
        return true;
    };
    ASSERT_TRUE(eventually(idle, 10000)) << "hidden scenes run until nothing is left";
    const quint64 frames[] = {overlays[0].window->frameCount(), overlays[1].window->frameCount()};
    QTest::qWait(300);
    EXPECT_EQ(overlays[0].window->frameCount(), frames[0]);
    EXPECT_EQ(overlays[1].window->frameCount(), frames[1]);

    // The next play draws at once, with no mapping and exposure to wait for, and only its own
    // confetti shows: nothing of the last play's.
    controller.play("🎉", PlimzetIntensity::small, PlimzetDuration::brief, PlimzetStyle::burst, std::nullopt);
    EXPECT_TRUE(overlays[0].window->isShowing());
    EXPECT_TRUE(overlays[0].window->isExposed());
    ASSERT_TRUE(eventually([&] { return overlays[0].window->frameCount() > frames[0]; }, 2000))
        << "the first frame waited";
    for (int i = 0; i < 2; ++i) {
        QScreen *screen = QGuiApplication::screens().at(i);
        EXPECT_TRUE(eventually([&] { return colourfulPixels(screen->grabWindow(0).toImage()) > 100; }, 3000))
            << "confetti visible on screen " << i << " again";
    }
}

// The window manager's active window in full screen holds bursts back; a full-screen window the
// person is not working in does not.
TEST_F(OverlaySessionTest, AnActiveFullScreenWindowIsSeen) {
    EXPECT_FALSE(activeWindowIsFullScreen());
    target.showFullScreen();
    EXPECT_TRUE(eventually([] { return activeWindowIsFullScreen(); }, 3000));
    target.showNormal();
    EXPECT_TRUE(eventually([] { return !activeWindowIsFullScreen(); }, 3000));

    TargetWindow film{QColor(20, 20, 60)};
    film.setScreen(QGuiApplication::screens().at(0));
    film.showFullScreen();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&film));
    film.requestActivate();
    ASSERT_TRUE(eventually([] { return activeWindowIsFullScreen(); }, 3000));
    target.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&target));
    EXPECT_TRUE(eventually([] { return !activeWindowIsFullScreen(); }, 3000));
}

TEST_F(OverlaySessionTest, UnderACompositorTheOverlaysArePlainAlphaWindows) {
    EXPECT_TRUE(controller.compositor().isComposited(0));
    EXPECT_TRUE(controller.compositor().isComposited(1));
    controller.play("🎉", PlimzetIntensity::small, PlimzetDuration::brief, PlimzetStyle::burst, std::nullopt);
    for (const Overlay &overlay : controller.overlays()) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(overlay.window.get()));
        const quint64 frames = overlay.window->frameCount();
        ASSERT_TRUE(eventually([&] { return overlay.window->frameCount() > frames + 2; }, 5000));
        EXPECT_FALSE(serverBoundingShape(overlay.window->winId())) << "the server shows the whole window";
        EXPECT_FALSE(overlay.window->shape().isShaped());
    }
}

} // namespace

namespace {

int xrandr(const QStringList &arguments) {
    return QProcess::execute("xrandr", arguments);
}

TEST_F(OverlaySessionTest, AScreenRemovedWhileAPlayShowsLeavesNoWindowBehind) {
    // The first X screen split into two monitors: Qt makes a screen of each.
    ASSERT_EQ(xrandr({"--setmonitor", "left", "960/254x1080/286+0+0", "screen"}), 0);
    ASSERT_EQ(xrandr({"--setmonitor", "right", "960/254x1080/286+960+0", "none"}), 0);
    ASSERT_TRUE(eventually([] { return QGuiApplication::screens().size() == 3; }, 5000))
        << "screens: " << QGuiApplication::screens().size();

    controller.play("🎉", PlimzetIntensity::massive, PlimzetDuration::long_, PlimzetStyle::burst,
                    std::nullopt);
    ASSERT_EQ(controller.overlays().size(), 3u);
    QList<QPointer<OverlayWindow>> windows;
    for (const Overlay &overlay : controller.overlays())
        windows << QPointer<OverlayWindow>(overlay.window.get());
    QScreen *gone = nullptr;
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->geometry().x() == 960)
            gone = screen;
    ASSERT_NE(gone, nullptr);
    const qsizetype goneIndex = QGuiApplication::screens().indexOf(gone);

    ASSERT_EQ(xrandr({"--delmonitor", "right"}), 0);
    ASSERT_TRUE(eventually([] { return QGuiApplication::screens().size() == 2; }, 5000));
    EXPECT_EQ(controller.overlays().size(), 2u) << "the gone screen's overlay went with it";
    EXPECT_TRUE(windows[goneIndex].isNull()) << "no window left behind";
    for (const Overlay &overlay : controller.overlays()) {
        EXPECT_TRUE(overlay.window->isVisible()) << "the other screens play on";
        EXPECT_EQ(overlay.window->geometry(), overlay.window->screen()->geometry());
    }
    controller.play("🎉", PlimzetIntensity::small, PlimzetDuration::brief, PlimzetStyle::burst, std::nullopt);
    EXPECT_EQ(controller.overlays().size(), 2u);
    xrandr({"--delmonitor", "left"});
}

} // namespace
