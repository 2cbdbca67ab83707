#include "Eventually.h"
#include "CoreTestSupport.h"
#include "PanelDriver.h"
#include "PersonDriver.h"
#include "PersonProcess.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "core/AppState.h"
#include "core/PlimzetProgram.h"
#include "core/ProgramApplication.h"
#include "overlay/ConfettiController.h"

#include <QApplication>
#include <QDir>
#include <QQmlEngineExtensionPlugin>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

Q_IMPORT_QML_PLUGIN(Plimzet_CorePlugin)
Q_IMPORT_QML_PLUGIN(Plimzet_ScreensPlugin)

using namespace plimzet;

// e2e_send_bench [sends]: the whole road of a plimzet from the click on "Send" in one program to
// the first frame of the confetti in the other, on one machine (run it with run-send-to-frame,
// which starts a server and a desktop session). Ana's program runs here, Ben's in a child process
// with a display of its own (tests/e2e PersonDriver). Each send waits until both programs'
// overlays have hidden again, so every one starts from a quiet desktop, as a plimzet usually does.
//
// Stages, from wall-clock moments of the three processes on one machine (milliseconds):
//   send call    click → the send call answered and Ana's own play started
//   server       click → the row's created_at (the server's transaction start)
//   realtime     created_at → Ben's core takes the plimzet off the feed
//   core         → Ben's core hands it to the overlays (block, mute and sender-name reads)
//   first frame  → the first frame of Ben's overlay drawn on an exposed window
//   total        click → first frame
namespace {

struct Sample {
    double sendCall, server, realtime, core, firstFrame, total;
};

qint64 timeOf(const QString &line) {
    return line.section(QLatin1Char(' '), -1).toLongLong();
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const std::size_t rank = std::size_t(std::ceil(p / 100.0 * double(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

void printStage(const char *name, const std::vector<Sample> &samples, double Sample::*stage) {
    std::vector<double> values;
    for (const Sample &sample : samples)
        values.push_back(sample.*stage);
    std::printf("%-12s p50 %7.1f ms  p99 %7.1f ms  min %7.1f  max %7.1f\n", name, percentile(values, 50),
                percentile(values, 99), *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

int runBench(int sends) {
    qputenv("PLIMZET_SUPABASE_URL", TestBackend::url().toUtf8());
    qputenv("PLIMZET_SUPABASE_ANON_KEY", TestBackend::anonKey());
    AppState::shared().setWelcomeDelayForTesting(std::chrono::milliseconds(0));
    PlimzetProgram program(
        {}, QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("plimzet.socket")));
    if (program.start() != PlimzetProgram::Start::Running)
        return 1;
    PanelDriver ana(program);
    TestAccount anaAccount = TestAccount::fresh(QStringLiteral("ana"));
    TestAccount benAccount = TestAccount::fresh(QStringLiteral("ben"));
    eventually([] { return AppState::shared().phase() == AppState::SignedOut; }, 30000);
    if (!ana.signInAndOnboard(anaAccount)) {
        std::fprintf(stderr, "Ana's sign-in failed: %s\n", qPrintable(ana.lastFailure()));
        return 1;
    }
    anaAccount.id = AppState::shared().profile().id;

    PersonHome benHome;
    PersonProcess ben(benHome, TestBackend::url(),
                      QDir::temp().filePath(QStringLiteral("plimzet-e2e-bench-ben.log")));
    const QString ready =
        ben.ask(QStringLiteral("signin %1 %2 %3").arg(benAccount.email, benAccount.handle, benAccount.name),
                QStringLiteral("ready "), 90000);
    if (!ready.startsWith(QStringLiteral("ready "))) {
        std::fprintf(stderr, "Ben's sign-in failed: %s\n", qPrintable(ready));
        return 1;
    }
    benAccount.id = ready.section(QLatin1Char(' '), 1);
    befriend(anaAccount.id, benAccount.id);
    awaitTask(AppState::shared().runRefreshFriendsAndRequests());

    // Both programs' overlays hidden before each click; the briefest duration (the slider's first
    // step) keeps the wait short.
    const auto quiet = [&] {
        const auto &overlays = ConfettiController::shared().overlays();
        return eventually(
                   [&] {
                       return std::none_of(overlays.begin(), overlays.end(), [](const Overlay &overlay) {
                           return overlay.window->isVisible();
                       });
                   },
                   30000) &&
               ben.ask(QStringLiteral("quiet"), QStringLiteral("quiet")) == QStringLiteral("quiet");
    };
    std::vector<Sample> samples;
    TestDb db;
    for (int i = 0; i < sends; ++i) {
        // The server allows 10 plimzets a minute to one friend; earlier rows are not part of this road.
        db.query("delete from public.plimzets where from_user = $1", {anaAccount.id.toUtf8()});
        if (!quiet()) {
            std::fprintf(stderr, "the overlays stay shown before send %d\n", i);
            return 1;
        }
        const int frames = int(ben.linesStartingWith(QStringLiteral("frame ")).size());
        const std::optional<qint64> clicked = ana.sendTo(benAccount.id, 0);
        if (!clicked) {
            std::fprintf(stderr, "send %d failed: %s\n", i, qPrintable(ana.lastFailure()));
            return 1;
        }
        if (!eventually([&] { return ben.linesStartingWith(QStringLiteral("frame ")).size() > frames; },
                       15000)) {
            std::fprintf(stderr, "send %d never drew on Ben's display\n", i);
            return 1;
        }
        const qint64 handled = timeOf(ben.linesStartingWith(QStringLiteral("handled ")).last());
        const qint64 played = timeOf(ben.linesStartingWith(QStringLiteral("played ")).last());
        const qint64 frame = timeOf(ben.linesStartingWith(QStringLiteral("frame ")).last());
        const auto rows =
            db.query("select (extract(epoch from created_at) * 1000)::float8::text from public.plimzets "
                     "where from_user = $1 order by created_at desc limit 1",
                     {anaAccount.id.toUtf8()});
        const double written =
            rows.isEmpty() ? 0 : QString::fromUtf8(rows.first().value(0).value_or("0")).toDouble();
        const Sample sample{double(ana.lastSendAnswered() - *clicked),
                            written - double(*clicked),
                            double(handled) - written,
                            double(played - handled),
                            double(frame - played),
                            double(frame - *clicked)};
        samples.push_back(sample);
        std::printf("send %2d: send call %6.1f  server %6.1f  realtime %6.1f  core %6.1f  first frame %6.1f  "
                    "total %6.1f ms\n",
                    i + 1, sample.sendCall, sample.server, sample.realtime, sample.core, sample.firstFrame,
                    sample.total);
        std::fflush(stdout);
    }

    std::printf("\n%d sends, click on \"Send\" to Ben's first drawn frame:\n", sends);
    printStage("send call", samples, &Sample::sendCall);
    printStage("server", samples, &Sample::server);
    printStage("realtime", samples, &Sample::realtime);
    printStage("core", samples, &Sample::core);
    printStage("first frame", samples, &Sample::firstFrame);
    printStage("total", samples, &Sample::total);
    ben.send(QStringLiteral("quit"));
    ben.waitForExit();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    prepareProgramApplication();
    if (PersonDriver::isPersonProcess())
        return PersonDriver::run();
    const int sends = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    return runBench(sends);
}
