#include "realtime/ExpirySchedule.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

void spinFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Callbacks run from the event loop only, in order of their deadlines, with how overdue they are;
// one may remove another that is due in the same pass, or itself, and entries may be added
// from within a callback.
TEST(ExpiryScheduleTest, RunsDueEntriesInOrderFromTheEventLoop) {
    ExpirySchedule schedule;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QStringList ran;
    ExpirySchedule::Key removedByFirst{};
    schedule.add(now + 60, [&](qint64) { ran << "third"; });
    schedule.add(now - 1000, [&](qint64 overdueMs) {
        ran << "first";
        EXPECT_GE(overdueMs, 1000);
        schedule.remove(removedByFirst);
        schedule.add(now + 30, [&](qint64) { ran << "added"; });
    });
    removedByFirst = schedule.add(now - 500, [&](qint64) { ran << "removed"; });
    const auto later = schedule.add(now + 3'600'000, [&](qint64) { ran << "an hour later"; });
    EXPECT_TRUE(ran.isEmpty()) << "a past deadline ran from add()";

    spinFor(200);
    EXPECT_EQ(ran, (QStringList{"first", "added", "third"}));
    EXPECT_EQ(schedule.size(), 1u);
    schedule.remove(later);
    schedule.remove(later); // gone already: nothing happens
    EXPECT_EQ(schedule.size(), 0u);
}

} // namespace
