#pragma once

#include <cstdint>
#include <random>

namespace plimzet {

// Uniform random numbers for the confetti. Seeded for reproducible tests; overridable so a test
// can pin the extremes of every range.
class RandomSource {
public:
    explicit RandomSource(std::uint64_t seed = std::random_device{}());
    virtual ~RandomSource() = default;

    // Uniform in [0, 1], both ends included.
    virtual double closedUnit();
    // Uniform in [0, 1), 1 excluded.
    virtual double halfOpenUnit();

    // U[a, b] and U[a, b).
    double closed(double a, double b) { return a + (b - a) * closedUnit(); }
    double halfOpen(double a, double b) { return a + (b - a) * halfOpenUnit(); }

private:
    std::mt19937_64 m_engine;
};

} // namespace plimzet
