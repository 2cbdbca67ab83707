#pragma once

#include "overlay/SpriteAction.h"

#include <vector>

namespace plimzet {

class SpriteNode;

// One action in progress on one node. A sequence is flattened into its leaf steps; each step's
// effect is computed from the time elapsed since it began, so a late frame lands exactly where
// the action should be.
class RunningAction {
public:
    enum class Outcome { running, finished, removeNode };

    explicit RunningAction(const SpriteAction &action);

    // Applies the action to `node` at time `now` (seconds). The first call starts the action.
    Outcome advance(SpriteNode &node, double now);

private:
    void flatten(const SpriteAction &action);

    std::vector<SpriteAction> m_steps;
    std::size_t m_index = 0;
    bool m_started = false;
    bool m_stepBegun = false;
    double m_stepStart = 0;
    double m_fromAlpha = 0;
};

} // namespace plimzet
