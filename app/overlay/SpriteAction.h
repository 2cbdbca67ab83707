#pragma once

#include <vector>

namespace plimzet {

class SpriteNode;

// A timed action run on a sprite node: fade in, wait, fade out, remove from parent, or a
// sequence of these. Actions are values; a node runs a copy of the action it is given.
class SpriteAction {
public:
    enum class Kind { fadeIn, fadeOut, wait, removeFromParent, sequence };

    static SpriteAction fadeIn(double seconds);
    static SpriteAction fadeOut(double seconds);
    static SpriteAction wait(double seconds);
    static SpriteAction removeFromParent();
    static SpriteAction sequence(std::vector<SpriteAction> steps);

    Kind kind() const { return m_kind; }
    double duration() const;
    const std::vector<SpriteAction> &steps() const { return m_steps; }

private:
    SpriteAction(Kind kind, double seconds, std::vector<SpriteAction> steps = {});

    Kind m_kind;
    double m_seconds;
    std::vector<SpriteAction> m_steps;
};

} // namespace plimzet
