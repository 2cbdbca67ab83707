/*
 * Maps the intensity and duration enums to particle counts and spawn windows in seconds, and
 * combines the two into a Burst with its batch layout.
 */
#include "overlay/Burst.h"

#include <algorithm>
#include <cmath>

namespace plimzet {

int Burst::totalFor(PlimzetIntensity intensity) {
    switch (intensity) {
    case PlimzetIntensity::tiny:
        return 12;
    case PlimzetIntensity::small:
        return 40;
    case PlimzetIntensity::medium:
        return 100;
    case PlimzetIntensity::large:
        return 200;
    case PlimzetIntensity::massive:
        return 400;
    }
    // Reached only for a value outside the enumeration; a zero total plans batches of zero
    // particles.
    return 0;
}

double Burst::spawnWindowFor(PlimzetDuration duration) {
    switch (duration) {
    case PlimzetDuration::brief:
        return 1.0;
    case PlimzetDuration::short_:
        return 2.5;
    case PlimzetDuration::medium:
        return 5.0;
    case PlimzetDuration::long_:
        return 8.0;
    case PlimzetDuration::epic:
        return 12.0;
    }
    return 0;
}

Burst Burst::plan(const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration,
                  PlimzetStyle style, double start) {
    const int total = totalFor(intensity);
    const double window = spawnWindowFor(duration);
    // For example, medium intensity over short_ gives a window of 2.5, floor(12.5) = 12 batches
    // and ceil(100 / 12) = 9 per batch, so 108 particles in all.
    const int batches = std::max(1, static_cast<int>(std::floor(window * 5)));
    const int perBatch = static_cast<int>(std::ceil(static_cast<double>(total) / batches));
    return Burst{emoji, style, total, window, batches, perBatch, start, 0};
}

} // namespace plimzet
