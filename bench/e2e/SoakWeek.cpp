#include "Eventually.h"
#include "FaultRig.h"
#include "PersonDriver.h"
#include "RecordingNotificationServer.h"
#include "core/ProgramApplication.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QQmlEngineExtensionPlugin>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(Plimzet_CorePlugin)
Q_IMPORT_QML_PLUGIN(Plimzet_ScreensPlugin)

// e2e_soak_bench [minutes] [--signalled]: a person's weeks compressed. The real program and a friend who
// sends a plimzet every two seconds, while the faults of FaultRig (network cut, black hole, sleep longer than
// a token, server restart, database outage) come round again and again with quiet spells between them, for at
// least `minutes` (20 by default). With --signalled the program is told of the network's return and of the
// wake-up as a desktop tells it; without, it finds out by itself. Run it with run-soak, which starts a server
// and a desktop session.
//
// Prints: plimzets sent, played live, caught up (played or announced), announced, duplicated and
// lost; per kind of fault the time from its end to the next plimzet delivered (p50, p99); the
// program's resident memory, and its CPU with its X server's, over the first and the last cycle
// (growth shows there).
namespace {

struct Usage {
    double rssMiB = 0;
    double cpuSeconds = 0;
};

Usage usageOf(qint64 pid) {
    Usage usage;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                usage.rssMiB = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // The fields after the command name (which may hold spaces) start past its ')'.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const double ticks = double(sysconf(_SC_CLK_TCK));
        usage.cpuSeconds = (fields.value(11).toDouble() + fields.value(12).toDouble()) / ticks;
    }
    return usage;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const std::size_t rank = std::size_t(std::ceil(p / 100.0 * double(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

void spinFor(int ms) {
    eventually([] { return false; }, ms);
}

int runSoak(int minutes, bool signalled) {
    RecordingNotificationServer notifications;
    // Two-minute tokens, as a short-lived production setting: refreshed by the timer while awake,
    // and expired after the sleep fault (which lasts the token's life and five seconds).
    FaultRig rig(120, QStringLiteral("/tmp/plimzet-soak-person.log"), signalled);
    if (const std::optional<QString> failure = rig.start()) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(*failure));
        return 1;
    }
    const qint64 pid = rig.person().processId();
    // The program's CPU and the X server's it draws on (the person's display has no compositor).
    const qint64 xserver = rig.home().displayServerPid();
    const auto usage = [&] {
        Usage both = usageOf(pid);
        both.cpuSeconds += usageOf(xserver).cpuSeconds;
        return both;
    };
    rig.startSending(2000);
    spinFor(5000);

    const qint64 endAt = QDateTime::currentMSecsSinceEpoch() + qint64(minutes) * 60000;
    std::map<QString, std::vector<double>> recovery;
    std::vector<std::pair<qint64, QString>> ends;
    const std::vector<FaultRig::Fault> faults = rig.faults();
    Usage firstStart = usage(), firstEnd, lastStart, lastEnd;
    qint64 firstSpan = 0, lastSpan = 0;
    int cycle = 0;
    while (QDateTime::currentMSecsSinceEpoch() < endAt) {
        const Usage before = usage();
        const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
        for (const FaultRig::Fault &fault : faults) {
            fault.begin();
            spinFor(fault.lastsMs);
            fault.end();
            const qint64 ended = QDateTime::currentMSecsSinceEpoch();
            const qsizetype linesBefore = rig.deliveryLines();
            eventually([&] { return rig.deliveryLines() > linesBefore; }, 120000);
            // The first delivery reported after the end: its own time stamp, not the poll's.
            qint64 next = -1;
            for (const QString &line : rig.person().linesStartingWith(QStringLiteral("delivered "))) {
                const qint64 at = line.section(QLatin1Char(' '), -1).toLongLong();
                if (at >= ended && (next < 0 || at < next))
                    next = at;
            }
            if (next >= 0)
                recovery[fault.name].push_back(double(next - ended));
            std::printf("cycle %d %-22s next delivery after %6lld ms\n", cycle + 1, qPrintable(fault.name),
                        static_cast<long long>(next >= 0 ? next - ended : -1));
            std::fflush(stdout);
            spinFor(20000);
        }
        const Usage after = usage();
        const qint64 span = QDateTime::currentMSecsSinceEpoch() - startedAt;
        if (cycle == 0) {
            firstStart = before;
            firstEnd = after;
            firstSpan = span;
        }
        lastStart = before;
        lastEnd = after;
        lastSpan = span;
        ++cycle;
    }
    rig.settle(120000);
    const QStringList &sent = rig.sent();

    const auto found = rig.deliveries();
    int live = 0, caughtUp = 0, announced = 0, duplicated = 0, lost = 0;
    for (const QString &id : sent) {
        const auto &outcomes = found.value(id);
        if (outcomes.empty()) {
            ++lost;
            continue;
        }
        duplicated += outcomes.size() > 1 ? 1 : 0;
        const FaultRig::Delivery &first = outcomes.front();
        if (!first.caughtUp && first.outcome == u"played")
            ++live;
        if (first.caughtUp)
            ++caughtUp;
        if (first.outcome == u"announced")
            ++announced;
    }
    std::printf("\n%d cycles in %d minutes\n", cycle, minutes);
    std::printf("sent %lld (refused while down %d): played live %d, caught up %d (announced %d), "
                "duplicated %d, lost %d\n",
                static_cast<long long>(sent.size()), rig.refused(), live, caughtUp, announced, duplicated,
                lost);
    for (const FaultRig::Fault &fault : faults) {
        const auto &values = recovery[fault.name];
        std::printf("recovery %-22s p50 %7.0f ms  p99 %7.0f ms  (%zu)\n", qPrintable(fault.name),
                    percentile(values, 50), percentile(values, 99), values.size());
    }
    const auto cpuShare = [](const Usage &a, const Usage &b, qint64 span) {
        return span > 0 ? 100.0 * (b.cpuSeconds - a.cpuSeconds) / (double(span) / 1000.0) : 0.0;
    };
    std::printf("program first cycle: RSS %.1f → %.1f MiB, CPU (with its X server) %.2f %% of a core\n",
                firstStart.rssMiB, firstEnd.rssMiB, cpuShare(firstStart, firstEnd, firstSpan));
    std::printf("program last cycle:  RSS %.1f → %.1f MiB, CPU (with its X server) %.2f %% of a core\n",
                lastStart.rssMiB, lastEnd.rssMiB, cpuShare(lastStart, lastEnd, lastSpan));
    return lost == 0 && duplicated == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    plimzet::prepareProgramApplication();
    if (PersonDriver::isPersonProcess())
        return PersonDriver::run();
    const int minutes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const bool signalled = argc > 2 && QByteArray(argv[2]) == "--signalled";
    return runSoak(minutes, signalled);
}
