#include "Eventually.h"
#include "VirtualPointer.h"
#include "overlay/ConfettiController.h"
#include "overlay/DisplayList.h"
#include "overlay/PreferXcb.h"
#include "overlay/wayland/LayerShellDisplay.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <optional>

using namespace plimzet;

// The program on a Wayland desktop (tests/wayland-session: headless sway, XWayland, swaybar's
// tray as the StatusNotifierItem host). Pointer input comes from the compositor's own seat
// commands and pictures from the compositor's screenshots, so each check sees what a person
// at that desktop would.
namespace {

const QString binary = QStringLiteral(PLIMZET_BINARY);
constexpr int barHeight = 24;

QString run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString swaymsg(const QString &command) {
    return run(QStringLiteral("swaymsg"), {command});
}

constexpr unsigned leftButton = 0x110, rightButton = 0x111;

// The test's pointer, made before the tests: the compositor's clients take a while to bind the
// pointer of a seat that has just gained one, and miss a click made before.
VirtualPointer *pointer = nullptr;

// A press and release of a button at a point of the compositor's layout.
void clickAt(QPoint point, unsigned button = leftButton) {
    ASSERT_TRUE(pointer && pointer->isValid()) << "the compositor offers no virtual pointer";
    pointer->click(point, QGuiApplication::primaryScreen()->virtualGeometry(), button);
}

// What the outputs show, from the compositor: the whole layout, or one output by name.
QImage screenshot(const QString &output = {}) {
    const QString file = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("shot.png");
    QStringList arguments;
    if (!output.isEmpty())
        arguments << "-o" << output;
    run(QStringLiteral("grim"), arguments << file);
    return QImage(file);
}

bool isIconColour(QColor colour) {
    return colour.red() > 200 && colour.green() > 120 && colour.green() < 210 && colour.blue() < 90;
}

// The tray icon's amber sparkles in the bar, as their bounding box; empty while not drawn.
QRect iconInBar(const QImage &shot) {
    QRect box;
    for (int y = 0; y < barHeight && y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (isIconColour(shot.pixelColor(x, y)))
                box |= QRect(x, y, 1, 1);
    return box;
}

// Pixels of a strong colour (the confetti) in a grey and black desktop.
int colourfulPixels(const QImage &image, const QRect &area) {
    int count = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); y += 2)
        for (int x = inside.left(); x <= inside.right(); x += 2) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.hsvSaturationF() > 0.5 && colour.valueF() > 0.3)
                ++count;
        }
    return count;
}

// The panel: the program's visible X11 window titled "Plimzet", with its geometry.
std::optional<QRect> visiblePanel() {
    const QStringList windows =
        run("xdotool", {"search", "--onlyvisible", "--name", "^Plimzet$"}).split('\n', Qt::SkipEmptyParts);
    for (const QString &window : windows) {
        const QStringList shell = run("xdotool", {"getwindowgeometry", "--shell", window}).split('\n');
        QMap<QString, int> values;
        for (const QString &line : shell)
            values[line.section('=', 0, 0)] = line.section('=', 1).toInt();
        if (values.value("WIDTH") > 100)
            return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
    }
    return std::nullopt;
}

std::string screenNames() {
    QStringList names;
    for (QScreen *screen : QGuiApplication::screens())
        names << QStringLiteral("%1 %2x%3")
                     .arg(screen->name())
                     .arg(screen->geometry().width())
                     .arg(screen->geometry().height());
    return names.join(", ").toStdString();
}

// What the host does with a click on an item: the item's Activate (left button) or ContextMenu
// (right button), with the point clicked. (The bar of this compositor takes no clicks from a
// virtual pointer, so the test makes the host's call itself.)
void clickItem(const QString &item, const QString &method, QPoint at) {
    const QString service = item.section('/', 0, 0);
    const QString path = '/' + item.section('/', 1);
    QDBusInterface sni(service, path, "org.kde.StatusNotifierItem");
    const QDBusMessage reply = sni.call(method, at.x(), at.y());
    EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
}

QStringList registeredItems() {
    QDBusInterface watcher("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher");
    return watcher.property("RegisteredStatusNotifierItems").toStringList();
}

// The program itself, started as a person's desktop starts it, with nobody signed in and a
// backend that is not there (the tray icon and the panel need none).
class Program {
public:
    Program() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PLIMZET_SUPABASE_URL", "http://127.0.0.1:9");
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(binary, {});
    }
    ~Program() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

TEST(WaylandDesktop, TheTrayIconWorksThroughTheStatusNotifierHostAndThePanelOpensBesideIt) {
    ASSERT_TRUE(registeredItems().isEmpty());
    QElapsedTimer clock;
    clock.start();
    Program program;
    ASSERT_TRUE(eventually([] { return !registeredItems().isEmpty(); }, 15000))
        << "the program registered no StatusNotifierItem with the watcher";
    const qint64 registeredMs = clock.elapsed();
    QRect icon;
    ASSERT_TRUE(eventually([&] { return !(icon = iconInBar(screenshot())).isEmpty(); }, 10000))
        << "the bar never drew the icon";
    std::printf("start to icon registered %lld ms, drawn %lld ms\n", registeredMs, clock.elapsed());
    EXPECT_FALSE(visiblePanel()) << "the panel waits for a click";

    clock.restart();
    const QString item = registeredItems().value(0);
    clickItem(item, "Activate", icon.center());
    std::optional<QRect> panel;
    ASSERT_TRUE(eventually([&] { return (panel = visiblePanel()).has_value(); }, 10000))
        << "a click opened no panel";
    std::printf("click to panel %lld ms\n", clock.elapsed());
    EXPECT_EQ(panel->width(), 320);
    EXPECT_GE(panel->top(), barHeight) << "below the bar, not over it";
    EXPECT_LT(panel->top(), barHeight + 40) << "right under the bar, not in the middle of the screen";
    EXPECT_GE(panel->right(), icon.center().x() - 160) << "beside the icon";
    EXPECT_LE(panel->right(), 1920);

    clickItem(item, "Activate", icon.center());
    EXPECT_TRUE(eventually([] { return !visiblePanel(); }, 5000)) << "a second click closes the panel";

    // The host's other button asks for the item's menu: the panel is that menu.
    clickItem(item, "ContextMenu", icon.center());
    EXPECT_TRUE(eventually([] { return visiblePanel().has_value(); }, 5000))
        << "the menu click opened no panel";
    QRasterWindow other;
    other.show();
    other.requestActivate();
    // Only a panel that had the focus hides when another window takes it.
    EXPECT_TRUE(eventually([] { return !visiblePanel(); }, 5000)) << "another window took the focus";
    EXPECT_TRUE(program.running());
}

// An ordinary window of one plain colour that counts the clicks it receives.
class TargetWindow : public QRasterWindow {
public:
    int presses = 0;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(QRect(QPoint(), size()), Qt::gray); }
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// Both ways of drawing the overlays on this compositor: XWayland windows, and layer surfaces on a
// connection of their own.
class WaylandOverlays : public testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        if (QGuiApplication::screens().size() < 2)
            swaymsg("create_output");
        ASSERT_TRUE(eventually([] { return QGuiApplication::screens().size() >= 2; }, 5000))
            << "a second output";
    }

    void SetUp() override {
        controller =
            std::make_unique<ConfettiController>(std::make_unique<DisplayList>(), steadySeconds,
                                                 GetParam() ? LayerShellDisplay::connect() : nullptr);
        ASSERT_EQ(controller->usesLayerSurfaces(), GetParam());
    }

    static bool shown(const Overlay &overlay) {
        return overlay.layer ? overlay.layer->isVisible() : overlay.window->isVisible();
    }

    std::unique_ptr<ConfettiController> controller;
};

TEST_P(WaylandOverlays, CoverEveryOutputAboveAFullScreenWindowAndPassClicksThrough) {
    TargetWindow target;
    target.setTitle("target");
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    swaymsg("[title=\"^target$\"] fullscreen enable");
    QTest::qWait(200);

    // A long play: still shown after every check below on a loaded machine (the controller hides
    // it when the test ends).
    controller->play("🎉", PlimzetIntensity::massive, PlimzetDuration::long_, PlimzetStyle::burst,
                     QString("Ann"));
    const auto &overlays = controller->overlays();
    ASSERT_EQ(overlays.size(), 2u);
    for (const Overlay &overlay : overlays) {
        EXPECT_TRUE(shown(overlay));
        EXPECT_EQ(overlay.scene->size(), QSizeF(1920, 1080)) << "the scene covers its whole output";
    }
    for (const QString &output : {QString("HEADLESS-1"), QString("HEADLESS-2")}) {
        int colourful = 0;
        EXPECT_TRUE(eventually(
            [&] { return (colourful = colourfulPixels(screenshot(output), QRect(0, 0, 1920, 1080))) > 500; },
            4000))
            << "confetti above the full-screen window on " << output.toStdString() << ", colourful pixels "
            << colourful;
    }
    clickAt(QPoint(960, 700));
    EXPECT_TRUE(eventually([&] { return target.presses == 1; }, 3000))
        << "the click reached the window below";
    EXPECT_TRUE(shown(overlays[0]));
    EXPECT_TRUE(target.isActive()) << "the overlays took no focus";
}

TEST_P(WaylandOverlays, AnOutputOfScaleTwoAndAnOutputComingDuringAPlay) {
    swaymsg("output HEADLESS-2 scale 2");
    ASSERT_TRUE(eventually([] { return QGuiApplication::screens().at(1)->geometry().width() == 960; }, 5000))
        << "the second output is 960 points wide at scale 2; screens " << screenNames();
    controller->play("🎉", PlimzetIntensity::massive, PlimzetDuration::long_, PlimzetStyle::burst,
                     std::nullopt);
    const auto &overlays = controller->overlays();
    ASSERT_EQ(overlays.size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
    EXPECT_EQ(overlays[1].scene->size(), QSizeF(960, 540)) << "the scene is laid out in the output's points";
    if (GetParam()) {
        // Drawn in the output's own pixels, so the sprites are as large and as sharp as on a
        // 1× output of the same physical size.
        EXPECT_EQ(overlays[1].layer->scale(), 2);
        EXPECT_EQ(overlays[0].layer->scale(), 1);
    } else {
        // XWayland draws in points, which the compositor scales up: the same physical size.
        EXPECT_EQ(overlays[1].window->geometry().size(), QSize(960, 540));
    }
    int colourful = 0;
    EXPECT_TRUE(eventually(
        [&] {
            return (colourful = colourfulPixels(screenshot("HEADLESS-2"), QRect(0, 0, 1920, 1080))) > 500;
        },
        4000))
        << "confetti on the 2× output, colourful pixels " << colourful;

    // An output comes while the burst flies (this compositor cannot take one away: that is tested
    // on X11). The play goes on, and the next one covers the new output too.
    const qsizetype before = QGuiApplication::screens().size();
    swaymsg("create_output");
    ASSERT_TRUE(eventually([&] { return QGuiApplication::screens().size() == before + 1; }, 5000))
        << screenNames();
    QTest::qWait(100);
    EXPECT_TRUE(shown(controller->overlays()[0])) << "the play goes on";
    controller->play("🎉", PlimzetIntensity::small, PlimzetDuration::brief, PlimzetStyle::burst, std::nullopt);
    EXPECT_EQ(controller->overlays().size(), static_cast<std::size_t>(before + 1))
        << "the next play covers the output that came";
    for (const Overlay &overlay : controller->overlays())
        EXPECT_TRUE(shown(overlay));
    swaymsg("output HEADLESS-2 scale 1");
}

INSTANTIATE_TEST_SUITE_P(Paths, WaylandOverlays, testing::Values(false, true),
                         [](const auto &path) { return path.param ? "LayerSurfaces" : "XWaylandWindows"; });

} // namespace

// Chooses the platform as the program does (XWayland for a Wayland session).
int main(int argc, char **argv) {
    preferXcbOnWayland();
    QGuiApplication app(argc, argv);
    VirtualPointer virtualPointer;
    pointer = &virtualPointer;
    QTest::qWait(500);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
