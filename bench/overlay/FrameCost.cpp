// Whole-process CPU per frame of a real 1920×1080 overlay while massive confetti bursts fly, the
// same for the calm version (420 emoji fading in place), the CPU an idle overlay uses once the
// burst has ended and the overlay is hidden, and the cost of the play that shows it again.
// Run under an X server (bench/overlay/run-frame-cost starts one), or on a Wayland desktop
// (bench/overlay/run-wayland-frame-cost), where PLIMZET_BENCH_LAYER_SURFACES=1 draws the overlay
// as a layer surface instead of an XWayland window. Prints one line per measurement:
// "<name> key=value ...".
#include "Eventually.h"
#include "overlay/ConfettiController.h"
#include "overlay/PreferXcb.h"

#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

using namespace plimzet;

namespace {

// Only the first screen: one 1920×1080 overlay.
class FirstScreen : public DisplayList {
public:
    QList<Display> displays() const override {
        QScreen *screen = QGuiApplication::primaryScreen();
        return {{screen, screen->geometry()}};
    }
    int mainIndex() const override { return 0; }
};

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of other processes (the X server, the compositor, a window below), from
// /proc/<pid>/stat.
double otherCpuSeconds(const QList<QByteArray> &pids) {
    double total = 0;
    for (const QByteArray &pid : pids) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        total += (fields.value(11).toDouble() + fields.value(12).toDouble()) / sysconf(_SC_CLK_TCK);
    }
    return total;
}

// Runs the event loop for a while without polling (QTest::qWait polls every 10 ms).
void idleWait(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

int fail(const char *why) {
    std::fprintf(stderr, "overlay_frame_cost: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    preferXcbOnWayland(); // as the program does
    QGuiApplication app(argc, argv);
    QList<QByteArray> serverPids = qgetenv("PLIMZET_BENCH_SERVER_PIDS").split(' ');
    serverPids.removeAll(QByteArray());
    // Optional breakdown by process: "name:pid name:pid ...".
    QList<std::pair<QByteArray, QByteArray>> peers;
    for (const QByteArray &peer : qgetenv("PLIMZET_BENCH_PEERS").split(' '))
        if (const qsizetype colon = peer.indexOf(':'); colon > 0)
            peers.append({peer.left(colon), peer.mid(colon + 1)});
    const auto peerCpu = [&] {
        std::vector<double> seconds;
        for (const auto &peer : peers)
            seconds.push_back(otherCpuSeconds({peer.second}));
        return seconds;
    };
    auto offset = std::make_shared<double>(0);
    const bool layers = qgetenv("PLIMZET_BENCH_LAYER_SURFACES") == "1";
    ConfettiController controller(
        std::make_unique<FirstScreen>(), [offset] { return steadySeconds() + *offset; },
        layers ? LayerShellDisplay::connect() : nullptr);
    if (layers && !controller.usesLayerSurfaces())
        return fail("the compositor offers no layer surfaces");
    const auto frames = [&] {
        const Overlay &overlay = controller.overlays().front();
        return overlay.layer ? overlay.layer->frameCount() : overlay.window->frameCount();
    };
    const auto shown = [&] {
        const Overlay &overlay = controller.overlays().front();
        return overlay.layer ? overlay.layer->isVisible() : overlay.window->isShowing();
    };
    const auto clockRunning = [&] {
        const Overlay &overlay = controller.overlays().front();
        return overlay.layer ? overlay.layer->isFrameClockRunning() : overlay.window->isFrameClockRunning();
    };
    auto live = [&] { return controller.overlays().front().scene->particles().size(); };

    for (int bursts : {1, 3}) {
        for (int i = 0; i < bursts; ++i)
            controller.play("🎉", PlimzetIntensity::massive, PlimzetDuration::epic, PlimzetStyle::rain,
                            std::nullopt);
        // Fast-forward the scenes' clock over the spawn window, so all 60 batches of every burst
        // spawn at the first frame and fly together; then wait until they are all on screen.
        *offset += 12.0;
        idleWait(600);
        const std::size_t liveBefore = live();
        const quint64 framesBefore = frames();
        const double cpuBefore = processCpuSeconds(), serverBefore = otherCpuSeconds(serverPids);
        const std::vector<double> peersBefore = peerCpu();
        const double wallBefore = steadySeconds();
        idleWait(1400);
        const double wall = steadySeconds() - wallBefore;
        const double cpu = processCpuSeconds() - cpuBefore,
                     server = otherCpuSeconds(serverPids) - serverBefore;
        const std::vector<double> peersAfter = peerCpu();
        const double count = static_cast<double>(frames() - framesBefore);
        const OverlayWindow *window = controller.overlays().front().window.get();
        std::printf("plimzet particles=%zu..%zu frames=%.0f fps=%.1f cpu_ms_per_frame=%.2f "
                    "xserver_compositor_ms_per_frame=%.2f shaped=%d shape_rects=%zu",
                    liveBefore, live(), count, count / wall, cpu * 1000 / count, server * 1000 / count,
                    window && window->shape().isShaped() ? 1 : 0, window ? window->shape().rectCount() : 0);
        for (qsizetype i = 0; i < peers.size(); ++i)
            std::printf(" %s_ms_per_frame=%.2f", peers[i].first.constData(),
                        (peersAfter[i] - peersBefore[i]) * 1000 / count);
        std::printf("\n");
        std::fflush(stdout);
        if (!eventually([&] { return controller.overlays().front().scene->isPaused(); }, 10000))
            return fail("the scene did not go idle");
    }

    // The calm version of one massive burst: every batch spawns at the first frame, so all 420
    // emoji are on screen together for their 1.8 s; measured from 0.3 s to 1.5 s of it.
    controller.setCalm(true);
    controller.play("🎉", PlimzetIntensity::massive, PlimzetDuration::epic, PlimzetStyle::rain, std::nullopt);
    *offset += 12.0;
    idleWait(300);
    {
        const std::size_t liveBefore = live();
        const quint64 framesBefore = frames();
        const double cpuBefore = processCpuSeconds(), serverBefore = otherCpuSeconds(serverPids);
        const double wallBefore = steadySeconds();
        idleWait(1200);
        const double wall = steadySeconds() - wallBefore;
        const double cpu = processCpuSeconds() - cpuBefore,
                     server = otherCpuSeconds(serverPids) - serverBefore;
        const double count = static_cast<double>(frames() - framesBefore);
        std::printf("plimzet motion=calm particles=%zu..%zu frames=%.0f fps=%.1f cpu_ms_per_frame=%.2f "
                    "xserver_compositor_ms_per_frame=%.2f\n",
                    liveBefore, live(), count, count / wall, cpu * 1000 / count, server * 1000 / count);
        std::fflush(stdout);
    }
    if (!eventually([&] { return controller.overlays().front().scene->isPaused(); }, 10000))
        return fail("the calm scene did not go idle");
    controller.setCalm(false);

    // Idle: a small burst, then wait until the overlay is hidden and its scene, which runs on
    // unseen until the last particle has left, has gone idle.
    controller.play("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain,
                    QString("bench"));
    const Overlay &overlay = controller.overlays().front();
    if (!eventually([&] { return !shown() && overlay.scene->isPaused() && !clockRunning(); }, 10000))
        return fail("the overlay did not hide and go idle");
    idleWait(300); // the X server's unmap notification
    const quint64 framesBefore = frames();
    const double cpuBefore = processCpuSeconds();
    idleWait(2000);
    std::printf("idle seconds=2 cpu_ms=%.2f frames=%llu frame_clock_running=%d\n",
                (processCpuSeconds() - cpuBefore) * 1000,
                static_cast<unsigned long long>(frames() - framesBefore), clockRunning() ? 1 : 0);

    // A play that shows the hidden overlay again (without a compositor: grabbing the display
    // below it first).
    const double showCpuBefore = processCpuSeconds(), showWallBefore = steadySeconds();
    controller.play("🎉", PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain, std::nullopt);
    std::printf("show wall_ms=%.2f cpu_ms=%.2f\n", (steadySeconds() - showWallBefore) * 1000,
                (processCpuSeconds() - showCpuBefore) * 1000);
    return 0;
}
