/*
 * The QTimer exists only to wake WaitForMoreEvents every 5 ms, so the condition is looked at again
 * even when no other events arrive.
 */
#include "Eventually.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

bool eventually(const std::function<bool()> &condition, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(5);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return condition();
}
