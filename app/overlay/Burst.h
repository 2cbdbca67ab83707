#pragma once

#include "records/PlimzetEnums.h"

#include <QString>

namespace plimzet {

// One planned burst: how many particles, over which spawn window, in how many batches.
struct Burst {
    QString emoji;
    PlimzetStyle style;
    int total;
    double duration;
    int batches;
    int perBatch;
    double start;
    int spawnedBatches = 0;
    // Played as the calm version: the emoji fade in and out in place.
    bool calm = false;

    // Particles asked for by an intensity.
    static int totalFor(PlimzetIntensity intensity);
    // Length of the spawn window of a duration, in seconds.
    static double spawnWindowFor(PlimzetDuration duration);
    // Five batches per second of spawn window (at least one), each rounded up so that the
    // batches together hold at least `total` particles.
    static Burst plan(const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration,
                      PlimzetStyle style, double start);

    // When batch k (from 0) falls due.
    double batchDue(int k) const { return start + duration * k / batches; }
};

} // namespace plimzet
