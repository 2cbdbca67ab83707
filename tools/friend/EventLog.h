#pragma once

#include <QString>

// The friend's output. Each event is one line on stdout, flushed at once, because the reader is
// often another program on a pipe (a test, a demo script). A problem that ends the program goes
// to stderr.
namespace EventLog {

void event(const QString &line);
void fatal(const QString &line);

} // namespace EventLog
