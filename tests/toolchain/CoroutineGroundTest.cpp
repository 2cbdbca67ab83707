// The coroutine forms the code base writes freely, checked on the compiler that builds it: a
// co_await in a loop or if condition, a class temporary as an argument of the awaited call, two
// co_awaits in one expression. Each counts the lives of its objects, so a temporary destroyed twice
// or never shows here and not as heap damage somewhere else.
//
// The forms g++ 12.2 gets wrong are not written here because they corrupt the heap instead of
// failing: a defaulted class-type argument of a call awaited in the same expression, a ?: that
// yields a class temporary inside a co_await expression, and a braced aggregate awaiter as the
// operand of co_await (destroyed twice). A braced initializer list inside a co_await expression does
// not compile ("array used as initializer"). docs/ARCHITECTURE.md lists the rule.
#include "TestAwait.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <string>

namespace {

struct Lives {
    int constructed = 0;
    int destroyed = 0;
};

// A value that counts its constructions and destructions in a shared tally.
struct Counted {
    Lives *lives;
    std::string text;
    Counted(Lives *tally, std::string value) : lives(tally), text(std::move(value)) { ++lives->constructed; }
    Counted(const Counted &other) : lives(other.lives), text(other.text) { ++lives->constructed; }
    Counted(Counted &&other) noexcept : lives(other.lives), text(std::move(other.text)) {
        ++lives->constructed;
    }
    ~Counted() { ++lives->destroyed; }
};

// Suspends for real, so every await below crosses the event loop.
QCoro::Task<void> yieldToLoop() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

QCoro::Task<int> lengthAfterYield(const Counted &value) {
    co_await yieldToLoop();
    co_return int(value.text.size());
}

QCoro::Task<std::string> echoAfterYield(std::string value) {
    co_await yieldToLoop();
    co_return value;
}

QCoro::Task<bool> countBelow(int *count, int limit) {
    co_await yieldToLoop();
    co_return (*count)++ < limit;
}

TEST(CoroutineGround, AClassTemporaryArgumentLivesThroughTheAwaitAndDiesOnce) {
    Lives lives;
    auto body = [&lives]() -> QCoro::Task<int> {
        co_return co_await lengthAfterYield(Counted(&lives, "hello"));
    };
    EXPECT_EQ(awaitTask(body()), 5);
    EXPECT_EQ(lives.constructed, lives.destroyed);
}

TEST(CoroutineGround, CoAwaitInLoopAndIfConditions) {
    auto body = []() -> QCoro::Task<int> {
        int count = 0;
        int loops = 0;
        while (co_await countBelow(&count, 5))
            ++loops;
        if (co_await echoAfterYield(std::string(40, 'x')) != std::string(40, 'x'))
            co_return -1;
        co_return loops;
    };
    EXPECT_EQ(awaitTask(body()), 5);
}

TEST(CoroutineGround, TwoAwaitsInOneExpression) {
    auto body = []() -> QCoro::Task<std::string> {
        co_return (co_await echoAfterYield(std::string(30, 'y'))) +
            (co_await echoAfterYield(std::string(30, 'z')));
    };
    EXPECT_EQ(awaitTask(body()), std::string(30, 'y') + std::string(30, 'z'));
}

TEST(CoroutineGround, AConditionalTemporaryOutsideTheAwaitedExpression) {
    Lives lives;
    auto body = [&lives]() -> QCoro::Task<int> {
        const bool longer = lives.constructed >= 0;
        const int length = int((longer ? Counted(&lives, "abc") : Counted(&lives, "de")).text.size());
        co_await yieldToLoop();
        co_return length;
    };
    EXPECT_EQ(awaitTask(body()), 3);
    EXPECT_EQ(lives.constructed, lives.destroyed);
}

} // namespace
