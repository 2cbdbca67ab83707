#include "EventLog.h"

#include <cstdio>

namespace EventLog {
namespace {

void writeLine(std::FILE *stream, const QString &line) {
    // A line break inside a message (a server's text) would split one event over two lines.
    QString flat = line;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray bytes = flat.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void event(const QString &line) {
    writeLine(stdout, line);
}

void fatal(const QString &line) {
    writeLine(stderr, line);
}

} // namespace EventLog
