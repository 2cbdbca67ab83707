/*
 * Builds action values through named factories and works out their length, summing nested
 * sequences recursively.
 */
#include "overlay/SpriteAction.h"

#include <numeric>

namespace plimzet {

SpriteAction::SpriteAction(Kind kind, double seconds, std::vector<SpriteAction> steps)
    : m_kind(kind), m_seconds(seconds), m_steps(std::move(steps)) {}

SpriteAction SpriteAction::fadeIn(double seconds) {
    return {Kind::fadeIn, seconds};
}

SpriteAction SpriteAction::fadeOut(double seconds) {
    return {Kind::fadeOut, seconds};
}

SpriteAction SpriteAction::wait(double seconds) {
    return {Kind::wait, seconds};
}

SpriteAction SpriteAction::removeFromParent() {
    // Removal takes no time, so a runner reaches it as soon as the step before it ends.
    return {Kind::removeFromParent, 0};
}

SpriteAction SpriteAction::sequence(std::vector<SpriteAction> steps) {
    return {Kind::sequence, 0, std::move(steps)};
}

// For sequence(fadeIn(0.4), wait(1.0), fadeOut(0.4)) this sums to 1.8; a sequence's own seconds,
// set to 0 by its factory, is ignored.
double SpriteAction::duration() const {
    if (m_kind != Kind::sequence)
        return m_seconds;
    return std::accumulate(m_steps.begin(), m_steps.end(), 0.0,
                           [](double sum, const SpriteAction &step) { return sum + step.duration(); });
}

} // namespace plimzet
