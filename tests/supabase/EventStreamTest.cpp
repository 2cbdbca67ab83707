#include "supabase/EventStream.h"

#include "TestAwait.h"

#include <gtest/gtest.h>

using namespace supabase;

namespace {

QCoro::Task<std::vector<int>> drain(std::shared_ptr<EventStream<int>> stream) {
    std::vector<int> seen;
    for (;;) {
        const std::optional<int> value = co_await stream->next();
        if (!value) {
            break;
        }
        seen.push_back(*value);
    }
    co_return seen;
}

} // namespace

// Several pushes (and a close) land before the waiting consumer runs again: it still gets every
// event once, in order, and then the end of the stream.
TEST(EventStream, BurstOfPushesWhileTheConsumerWaitsArrivesInOrder) {
    auto stream = std::make_shared<EventStream<int>>();
    auto consumer = drain(stream);
    stream->push(1);
    stream->push(2);
    stream->push(3);
    stream->close();
    stream->push(4);
    EXPECT_EQ(awaitTask(std::move(consumer), std::chrono::seconds(5)), (std::vector<int>{1, 2, 3}));
}

TEST(EventStream, WaitTimesOutWithoutANotification) {
    Notifier notifier;
    EXPECT_FALSE(awaitTask(notifier.wait(std::chrono::milliseconds(20)), std::chrono::seconds(5)));
    auto waiting = notifier.wait(std::chrono::seconds(5));
    notifier.notifyAll();
    notifier.notifyAll();
    EXPECT_TRUE(awaitTask(std::move(waiting), std::chrono::seconds(5)));
}
