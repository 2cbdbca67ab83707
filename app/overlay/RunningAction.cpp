/*
 * Plays a flattened list of fade, wait and remove steps on one node, applying each step from the
 * time elapsed since it began and carrying a late frame's overshoot into the next steps.
 */
#include "overlay/RunningAction.h"

#include "overlay/SpriteNode.h"

#include <algorithm>

namespace plimzet {

RunningAction::RunningAction(const SpriteAction &action) {
    flatten(action);
}

void RunningAction::flatten(const SpriteAction &action) {
    if (action.kind() != SpriteAction::Kind::sequence) {
        m_steps.push_back(action);
        return;
    }
    for (const SpriteAction &step : action.steps())
        flatten(step);
}

RunningAction::Outcome RunningAction::advance(SpriteNode &node, double now) {
    if (!m_started) {
        m_started = true;
        m_stepStart = now;
    }
    while (m_index < m_steps.size()) {
        const SpriteAction &step = m_steps[m_index];
        if (!m_stepBegun) {
            m_stepBegun = true;
            m_fromAlpha = node.alpha();
        }
        const double length = step.duration();
        const double elapsed = now - m_stepStart;
        // Zero-length steps jump to their end; fadeIn(0.4) from alpha 0 at 0.1 s elapsed gives t
        // 0.25, alpha 0.25.
        const double t = length > 0 ? std::clamp(elapsed / length, 0.0, 1.0) : 1.0;
        switch (step.kind()) {
        case SpriteAction::Kind::fadeIn:
            node.setAlpha(m_fromAlpha + (1.0 - m_fromAlpha) * t);
            break;
        case SpriteAction::Kind::fadeOut:
            node.setAlpha(m_fromAlpha * (1.0 - t));
            break;
        case SpriteAction::Kind::removeFromParent:
            ++m_index;
            return Outcome::removeNode;
        case SpriteAction::Kind::wait:
        case SpriteAction::Kind::sequence:
            break;
        }
        if (elapsed < length)
            return Outcome::running;
        // Moving the start by the step's length, not to now, keeps overshoot: a step ending 0.1 s
        // late leaves the next one 0.1 s in, possibly finishing it in the same call.
        m_stepStart += length;
        m_stepBegun = false;
        ++m_index;
    }
    return Outcome::finished;
}

} // namespace plimzet
