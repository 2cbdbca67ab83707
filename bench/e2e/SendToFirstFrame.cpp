#include "BenchProcess.h"
#include "CoreTestSupport.h"
#include "Eventually.h"
#include "PanelDriver.h"
#include "PersonDriver.h"
#include "PersonProcess.h"
#include "PlayWatch.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "core/AppState.h"
#include "core/PlimzetProgram.h"
#include "core/ProgramApplication.h"
#include "overlay/ConfettiController.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
// Two runs of `sends` each: first with Ana's own confetti playing after her send, as the program
// does, then without it, so that the road is measured as on two machines, where the sender's
// confetti does not take the receiver's CPU.
//
// Stages, from wall-clock moments of the three processes on one machine (milliseconds):
//   send call    click → the send call answered and Ana's own play started
//   own frame    click → the first frame of Ana's own confetti (first run only)
//   server       click → the row's created_at (the server's transaction start)
//   realtime     created_at → Ben's core takes the plimzet off the feed
//   core         → Ben's core hands it to the overlays (the block, mute and sender-name decisions)
//   first frame  → the first frame of Ben's overlay drawn on an exposed window
//   total        click → first frame
// Beside them: the load average before and after each run, and the CPU each program of the road
// used during it (the two programs, their X servers, the compositors, the server, PostgreSQL).
namespace {

struct Sample {
    double sendCall, ownFrame, server, realtime, core, firstFrame, total;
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

qint64 pidInFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed().toLongLong() : 0;
}

// The processes whose CPU makes up the road, by name; a name may stand for several processes
// (the compositors of two screens), and a PostgreSQL entry counts the postmaster's children.
struct Program {
    QString name;
    QList<qint64> pids;
    bool withChildren = false;

    double cpuSeconds() const {
        double total = 0;
        for (qint64 pid : pids)
            total += withChildren ? bench::treeCpuSeconds(pid) : std::max(0.0, bench::cpuSeconds(pid));
        return total;
    }
};

QList<Program> roadPrograms(qint64 benPid, qint64 benDisplayPid) {
    QList<Program> programs{
        {QStringLiteral("Ana's program (and this bench)"), {QCoreApplication::applicationPid()}},
        {QStringLiteral("Ben's program"), {benPid}}};
    Program anaX{QStringLiteral("Ana's X server"), {}};
    Program compositors{QStringLiteral("Ana's compositors"), {}};
    for (const QString &entry :
         qEnvironmentVariable("PLIMZET_UI_SESSION_PIDS").split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qint64 pid = entry.section(QLatin1Char(':'), 1).toLongLong();
        (entry.startsWith(QStringLiteral("xserver:")) ? anaX : compositors).pids.append(pid);
    }
    programs << anaX << compositors << Program{QStringLiteral("Ben's X server"), {benDisplayPid}};
    const QString state = qEnvironmentVariable("PLIMZET_TEST_STATE_DIR");
    programs << Program{QStringLiteral("plimzet-server"), {pidInFile(state + QStringLiteral("/server.pid"))}}
             << Program{QStringLiteral("PostgreSQL"),
                        {pidInFile(state + QStringLiteral("/data/pg/postmaster.pid"))},
                        true};
    return programs;
}

class Road {
public:
    Road(PanelDriver &ana, PersonProcess &ben, const TestAccount &anaAccount, const TestAccount &benAccount)
        : m_ana(ana), m_ben(ben), m_anaAccount(anaAccount), m_benAccount(benAccount) {}

    // One run of `sends`; false when a send failed (the reason is printed).
    bool run(int sends, bool ownConfetti, const QList<Program> &programs);

private:
    bool quiet();

    PanelDriver &m_ana;
    PersonProcess &m_ben;
    const TestAccount &m_anaAccount;
    const TestAccount &m_benAccount;
    TestDb m_db;
};

bool Road::quiet() {
    const auto &overlays = ConfettiController::shared().overlays();
    return eventually(
               [&] {
                   return std::none_of(overlays.begin(), overlays.end(),
                                       [](const Overlay &overlay) { return overlay.window->isShowing(); });
               },
               30000) &&
           m_ben.ask(QStringLiteral("quiet"), QStringLiteral("quiet")) == QStringLiteral("quiet");
}

bool Road::run(int sends, bool ownConfetti, const QList<Program> &programs) {
    std::printf("\n== %d sends, Ana's own confetti %s ==\n", sends, ownConfetti ? "on" : "off");
    m_ana.setOwnConfetti(ownConfetti);
    qint64 ownFrame = 0;
    PlayWatch own([&](PlayWatch::Moment moment, qint64 at) {
        if (moment == PlayWatch::Moment::Frame)
            ownFrame = at;
    });
    std::vector<Sample> samples;
    std::vector<double> cpuBefore;
    QElapsedTimer wall;
    const QByteArray loadBefore = bench::loadAverage();
    for (int i = 0; i < sends; ++i) {
        // The server allows 10 plimzets a minute to one friend; earlier rows are not part of this road.
        m_db.query("delete from public.plimzets where from_user = $1", {m_anaAccount.id.toUtf8()});
        if (!quiet()) {
            std::fprintf(stderr, "the overlays stay shown before send %d\n", i);
            return false;
        }
        if (i == 0) {
            // Counted from the first click on: signing in and befriending are not the road.
            for (const Program &program : programs)
                cpuBefore.push_back(program.cpuSeconds());
            wall.start();
        }
        const int frames = int(m_ben.linesStartingWith(QStringLiteral("frame ")).size());
        ownFrame = 0;
        if (ownConfetti)
            own.arm();
        const std::optional<qint64> clicked = m_ana.sendTo(m_benAccount.id, 0);
        if (!clicked) {
            std::fprintf(stderr, "send %d failed: %s\n", i, qPrintable(m_ana.lastFailure()));
            return false;
        }
        if (!eventually([&] { return m_ben.linesStartingWith(QStringLiteral("frame ")).size() > frames; },
                        15000)) {
            std::fprintf(stderr, "send %d never drew on Ben's display\n", i);
            return false;
        }
        if (ownConfetti && !eventually([&] { return ownFrame != 0; }, 15000)) {
            std::fprintf(stderr, "send %d never drew on Ana's display\n", i);
            return false;
        }
        const qint64 handled = timeOf(m_ben.linesStartingWith(QStringLiteral("handled ")).last());
        const qint64 played = timeOf(m_ben.linesStartingWith(QStringLiteral("played ")).last());
        const qint64 frame = timeOf(m_ben.linesStartingWith(QStringLiteral("frame ")).last());
        const auto rows =
            m_db.query("select (extract(epoch from created_at) * 1000)::float8::text from public.plimzets "
                       "where from_user = $1 order by created_at desc limit 1",
                       {m_anaAccount.id.toUtf8()});
        const double written =
            rows.isEmpty() ? 0 : QString::fromUtf8(rows.first().value(0).value_or("0")).toDouble();
        const Sample sample{double(m_ana.lastSendAnswered() - *clicked),
                            ownConfetti ? double(ownFrame - *clicked) : 0.0,
                            written - double(*clicked),
                            double(handled) - written,
                            double(played - handled),
                            double(frame - played),
                            double(frame - *clicked)};
        samples.push_back(sample);
        std::printf("send %2d: send call %6.1f  own frame %6.1f  server %6.1f  realtime %6.1f  core %6.1f  "
                    "first frame %6.1f  total %6.1f ms\n",
                    i + 1, sample.sendCall, sample.ownFrame, sample.server, sample.realtime, sample.core,
                    sample.firstFrame, sample.total);
        std::fflush(stdout);
    }
    // The last send's confetti is part of the run.
    quiet();
    const double seconds = double(wall.elapsed()) / 1000.0;

    std::printf("\n%d sends, Ana's own confetti %s, click on \"Send\" to Ben's first drawn frame:\n", sends,
                ownConfetti ? "on" : "off");
    printStage("send call", samples, &Sample::sendCall);
    if (ownConfetti)
        printStage("own frame", samples, &Sample::ownFrame);
    printStage("server", samples, &Sample::server);
    printStage("realtime", samples, &Sample::realtime);
    printStage("core", samples, &Sample::core);
    printStage("first frame", samples, &Sample::firstFrame);
    printStage("total", samples, &Sample::total);
    std::printf("load average before %s, after %s; %.1f s of sends\n", loadBefore.constData(),
                bench::loadAverage().constData(), seconds);
    double sum = 0;
    for (qsizetype i = 0; i < programs.size(); ++i) {
        const double used = programs[i].cpuSeconds() - cpuBefore[std::size_t(i)];
        sum += used;
        std::printf("  cpu %-32s %7.2f s  %5.1f %% of a core\n", qPrintable(programs[i].name), used,
                    100.0 * used / seconds);
    }
    std::printf("  cpu %-32s %7.2f s  %5.1f %% of a core\n", "all of the road", sum, 100.0 * sum / seconds);
    std::fflush(stdout);
    return true;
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

    const QList<Program> programs = roadPrograms(ben.processId(), benHome.displayServerPid());
    Road road(ana, ben, anaAccount, benAccount);
    const bool ok = road.run(sends, true, programs) && road.run(sends, false, programs);
    ben.send(QStringLiteral("quit"));
    ben.waitForExit();
    return ok ? 0 : 1;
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
