// The program as a person meets it, measured under a desktop session (tests/ui-session): the time
// from the start of the process to its tray icon, from a click on the icon (as the program receives
// it) to the panel's first complete frame, and the program's resident memory idle, signed in with
// 20 friends, and after 20 plimzets received with their bursts played on the screens. The program
// is this process: the same QApplication, PlimzetProgram, panel and overlays as build/app/plimzet.
// The server comes from backend.env ($PLIMZET_TEST_ENV_FILE); run it through run-shell-bench.
// Usage: shell_bench [clicks]   (default 20)
#include "BenchProcess.h"
#include "IdentityProviderSignIn.h"
#include "TestAccounts.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestUsers.h"
#include "backend/ProfileService.h"
#include "backend/SupabaseClient.h"
#include "core/AppState.h"
#include "core/PlimzetProgram.h"
#include "core/ProgramApplication.h"
#include "overlay/ConfettiController.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlEngineExtensionPlugin>
#include <QQuickWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(Plimzet_CorePlugin)
Q_IMPORT_QML_PLUGIN(Plimzet_ScreensPlugin)

using namespace plimzet;
using namespace plimzet::bench;

namespace {

double nowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Milliseconds since the kernel started this process (to the clock tick, 10 ms here).
double msSinceExec() {
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double startTicks = fields.value(19).toDouble();
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double nowTicksMs = double(boot.tv_sec) * 1000.0 + double(boot.tv_nsec) / 1e6;
    return nowTicksMs - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

void settleFor(int ms) {
    spinUntil([] { return false; }, ms);
}

} // namespace

int main(int argc, char **argv) {
    const double mainEntered = nowMs();
    const double execToMain = msSinceExec();
    QApplication app(argc, argv);
    prepareProgramApplication();
    const int clicks = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    qputenv("PLIMZET_SUPABASE_URL", TestBackend::url().toUtf8());
    qputenv("PLIMZET_SUPABASE_ANON_KEY", TestBackend::anonKey());

    PlimzetProgram program({},
                           QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("plimzet-bench.socket"));
    if (program.start() != PlimzetProgram::Start::Running || program.shell().windowMode()) {
        std::fprintf(stderr, "the program did not start with a tray icon\n");
        return 1;
    }
    QSystemTrayIcon &tray = program.shell().trayIcon();
    if (!spinUntil([&] { return tray.geometry().isValid(); }, 10000)) {
        std::fprintf(stderr, "the tray host never embedded the icon\n");
        return 1;
    }
    const double trayShown = nowMs();
    std::printf(
        "start to tray icon: %.1f ms from main(), %.1f ms from exec (exec to main %.0f ms, to 10 ms)\n",
        trayShown - mainEntered, trayShown - mainEntered + execToMain, execToMain);

    AppState &state = AppState::shared();
    spinUntil([&] { return state.phase() != AppState::Loading; }, 20000);
    settleFor(1000);
    const long rssSignedOut = residentKb();

    // Click to first frame: the activation as the program receives it, then the first frame the
    // panel's window presents after it became visible.
    QQuickWindow &panel = program.shell().panel();
    double activatedAt = 0;
    double swappedAt = 0;
    QObject::connect(&tray, &QSystemTrayIcon::activated, [&] { activatedAt = nowMs(); });
    QObject::connect(&panel, &QQuickWindow::frameSwapped, [&] {
        if (swappedAt == 0 && panel.isVisible())
            swappedAt = nowMs();
    });
    std::vector<double> clickToFrame;
    std::vector<double> xdotoolToActivation;
    int missed = 0;
    const QPoint centre = tray.geometry().center();
    for (int i = 0; i < clicks; ++i) {
        program.shell().hidePanel();
        settleFor(150);
        activatedAt = swappedAt = 0;
        const double clickAt = nowMs();
        QProcess::startDetached(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(centre.x()),
                                 QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("1")});
        if (!spinUntil([&] { return swappedAt > 0 && activatedAt > 0; }, 5000)) {
            std::fprintf(stderr, "click %d: the panel did not open (activated: %s)\n", i,
                         activatedAt > 0 ? "yes" : "no");
            ++missed;
            continue;
        }
        clickToFrame.push_back(swappedAt - activatedAt);
        xdotoolToActivation.push_back(activatedAt - clickAt);
    }
    if (clickToFrame.empty())
        return 1;
    std::printf("%d clicks missed\n", missed);
    std::printf(
        "click to the panel's first frame (signed out, sign-in screen), %d clicks: p50 %.1f ms, p99 %.1f "
        "ms, max %.1f ms (xdotool start to the click arriving: p50 %.1f ms)\n",
        int(clickToFrame.size()), percentile(clickToFrame, 0.5), percentile(clickToFrame, 0.99),
        percentile(clickToFrame, 1.0), percentile(xdotoolToActivation, 0.5));
    program.shell().hidePanel();

    // Signed in with 20 friends.
    TestAccount me = TestAccount::fresh(QStringLiteral("shl"));
    awaitTask(signInThroughIdentityProvider(supabaseClient().auth(), me.email, me.name));
    me.id = *currentUserId();
    awaitTask(ProfileService::createMyProfile(me.handle, me.name, std::nullopt));
    QStringList friends;
    for (int i = 0; i < 20; ++i) {
        TestAccount other = TestAccount::fresh(QStringLiteral("shf"));
        const TestUser user = createTestUser(other.email);
        TestDb().query("insert into public.profiles (id, handle, display_name) values ($1, $2, $3)",
                       {user.id.toUtf8(), other.handle.toUtf8(), other.name.toUtf8()});
        befriend(me.id, user.id);
        friends.append(user.id);
    }
    awaitTask(state.runLoadAuth());
    if (state.phase() != AppState::Ready || state.friends().size() != 20 ||
        !spinUntil([&] { return state.realtimeStarted(); }, 10000)) {
        std::fprintf(stderr, "not ready with 20 friends\n");
        return 1;
    }
    // The panel opened once on the main screen, as a person would look at it.
    program.shell().showPanel();
    settleFor(1000);
    program.shell().hidePanel();
    settleFor(3000);
    const long rssIdle = residentKb();

    // 20 plimzets, one every 400 ms, each played as a burst on every screen.
    const QStringList emojis{"🎉", "❤️", "✨", "🔥", "🌈", "🦄", "🍕", "🚀", "🐙", "🌸"};
    for (int i = 0; i < 20; ++i) {
        TestDb().query(
            "insert into public.plimzets (from_user, to_user, emoji, settings) values ($1, $2, $3, "
            "'{\"intensity\":\"large\",\"duration\":\"short\",\"style\":\"burst\"}')",
            {friends[i].toUtf8(), me.id.toUtf8(), emojis[i % emojis.size()].toUtf8()});
        settleFor(400);
    }
    const bool hidden = spinUntil(
        [] {
            for (const Overlay &overlay : ConfettiController::shared().overlays()) {
                if (overlay.window && overlay.window->isVisible())
                    return false;
            }
            return !ConfettiController::shared().overlays().empty();
        },
        30000);
    settleFor(1000);
    const long rssAfter = residentKb();
    std::printf(
        "resident memory: %ld kB signed out with the panel built, %ld kB idle signed in with 20 friends, "
        "%ld kB after 20 plimzets with their bursts played%s\n",
        rssSignedOut, rssIdle, rssAfter, hidden ? "" : " (the overlays had not hidden yet)");
    return 0;
}
