#pragma once

#include "overlay/MonotonicClock.h"
#include "overlay/RandomSource.h"

#include <memory>

// A clock the test sets by hand.
struct FakeTime {
    std::shared_ptr<double> now = std::make_shared<double>(1000.0);
    plimzet::MonotonicClock clock() const {
        return [now = now] { return *now; };
    }
    void set(double seconds) { *now = seconds; }
    void advance(double seconds) { *now += seconds; }
};

// A random source that always answers the same unit value, to pin the ends of every range.
class PinnedRandom : public plimzet::RandomSource {
public:
    explicit PinnedRandom(double unit) : m_unit(unit) {}
    double closedUnit() override { return m_unit; }
    double halfOpenUnit() override { return m_unit; }

private:
    double m_unit;
};
