#pragma once

#include "overlay/LabelNode.h"
#include "records/PlimzetEnums.h"

#include <memory>

namespace plimzet {

// One flying emoji, in the simulation frame: origin top-left, y downward, points and seconds. A
// calm particle stays where it was born and only fades in and out over its lifetime.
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
    const bool calm = false;
    const double born = 0;
};

} // namespace plimzet
