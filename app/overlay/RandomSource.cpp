/*
 * Turns 64-bit Mersenne Twister output into unit-interval doubles from its top 53 bits.
 */
#include "overlay/RandomSource.h"

namespace plimzet {

RandomSource::RandomSource(std::uint64_t seed) : m_engine(seed) {}

double RandomSource::closedUnit() {
    // Dividing by 2^53 − 1 lets the all-ones value give exactly 1.
    return static_cast<double>(m_engine() >> 11) / static_cast<double>((std::uint64_t{1} << 53) - 1);
}

double RandomSource::halfOpenUnit() {
    return static_cast<double>(m_engine() >> 11) / static_cast<double>(std::uint64_t{1} << 53);
}

} // namespace plimzet
