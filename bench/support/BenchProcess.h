#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>
#include <vector>

// What the benchmarks share: a process's resident memory and CPU time, a percentile of a sample, and
// turning the event loop until something holds.
namespace plimzet::bench {

// VmRSS of a process (this one unless a pid is given) in kB, or -1 when /proc cannot be read.
inline long residentKb(qint64 pid = 0) {
    QFile status(pid ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// CPU time (user and system, all threads) a process has used so far, in seconds; -1 when its
// /proc entry cannot be read (it has gone).
inline double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces and parentheses: the fields counted here start after its last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(fields[11].toLongLong() + fields[12].toLongLong());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// The parent of a process; 0 when its /proc entry cannot be read.
inline qint64 parentOf(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

// CPU seconds of a process and of every process it started that is still running (for a
// PostgreSQL postmaster: its backends, writer, WAL writer, …).
inline double treeCpuSeconds(qint64 root) {
    double total = std::max(0.0, cpuSeconds(root));
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (numeric && parentOf(pid) == root)
            total += std::max(0.0, cpuSeconds(pid));
    }
    return total;
}

// Raises this process's open-file limit to the hard limit (for benches with thousands of sockets).
inline void raiseOpenFileLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The machine's load average over 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

// Reads "--name number" pairs of a command line into the integers `options` names. An unknown
// name throws std::invalid_argument; a value that is not a number reads as 0 (callers check their
// ranges), and a last name without a value is ignored.
inline void readIntOptions(const QStringList &args,
                           std::initializer_list<std::pair<QStringView, int *>> options) {
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const auto option = std::find_if(options.begin(), options.end(),
                                         [&](const auto &known) { return args[i] == known.first; });
        if (option == options.end())
            throw std::invalid_argument("unknown option " + args[i].toStdString());
        *option->second = args[i + 1].toInt();
    }
}

// The value at `fraction` (0 to 1) of the sorted sample; the sample must not be empty.
inline double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

// Runs the event loop until `done` holds or `timeoutMs` passed; answers done(). Sleeps while no
// event is due (a timer wakes it every 5 ms to look at done() again), so the bench's own process
// does not take a core from what it measures.
inline bool spinUntil(const std::function<bool()> &done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(5);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return done();
}

} // namespace plimzet::bench
