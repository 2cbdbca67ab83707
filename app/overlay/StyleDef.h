#pragma once

#include "overlay/Particle.h"
#include "overlay/RandomSource.h"
#include "records/PlimzetEnums.h"

namespace plimzet {

// The motion rules of one confetti style, in the simulation frame (y downward).
struct StyleDef {
    struct Launch {
        double x;
        double y;
        double vx;
        double vy;
    };

    // A start position and velocity on a W × H screen; draws fresh random numbers.
    Launch (*launch)(double w, double h, RandomSource &random);
    // Constant acceleration, points per second squared.
    double ax;
    double ay;
    // Whether the particle has left the screen for good (strict comparisons, 80-point margin).
    bool (*isGone)(const Particle &particle, double w, double h);
};

const StyleDef &styleDef(PlimzetStyle style);

} // namespace plimzet
