#pragma once

#include "LabelNode.h"

#include <PlimzetEnums.h>
#include <memory>

// One flying emoji, in the simulation frame: origin top-left, y downward, points and seconds.
struct Particle {
    double x;
    double y;
    double vx;
    double vy;
    double rotation;
    double spin;
    const double size;
    const PlimzetStyle style;
    const std::shared_ptr<LabelNode> node;
};
