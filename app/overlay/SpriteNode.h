#pragma once

#include "overlay/RunningAction.h"

#include <QPointF>
#include <memory>
#include <vector>

namespace plimzet {

class SpriteScene;

// A node of the sprite tree: a position in its parent's y-up frame, a rotation (radians,
// counter-clockwise positive), an alpha that multiplies into its children, and the actions
// running on it. A plain SpriteNode is a container; labels and shapes derive from it.
// Children are owned by their parent and kept in no particular order (the renderer draws
// higher zPosition on top).
class SpriteNode {
public:
    enum class Kind { container, label, shape, scene };

    SpriteNode() : SpriteNode(Kind::container) {}
    virtual ~SpriteNode();
    SpriteNode(const SpriteNode &) = delete;
    SpriteNode &operator=(const SpriteNode &) = delete;

    Kind kind() const { return m_kind; }

    QPointF position() const { return m_position; }
    void setPosition(QPointF position) { m_position = position; }
    double rotation() const { return m_rotation; }
    void setRotation(double radians) { m_rotation = radians; }
    double alpha() const { return m_alpha; }
    void setAlpha(double alpha) { m_alpha = alpha; }
    double zPosition() const { return m_zPosition; }
    void setZPosition(double z) { m_zPosition = z; }

    void addChild(std::shared_ptr<SpriteNode> child);
    // Detaches the node from its parent; the parent's reference is dropped.
    void removeFromParent();
    SpriteNode *parent() const { return m_parent; }
    const std::vector<std::shared_ptr<SpriteNode>> &children() const { return m_children; }
    // The scene at the root of this node's tree, if it is in one.
    SpriteScene *scene();

    void run(const SpriteAction &action);
    bool hasActions() const { return !m_actions.empty(); }

    // Advances the actions of this node's children and their subtrees to `now`, removing the
    // children whose actions say so. Returns whether any action is still running.
    bool advanceChildActions(double now);

protected:
    explicit SpriteNode(Kind kind) : m_kind(kind) {}

private:
    // Advances this node's own actions; returns false when the node must be removed.
    bool advanceOwnActions(double now, bool &stillRunning);

    Kind m_kind;
    QPointF m_position;
    double m_rotation = 0;
    double m_alpha = 1;
    double m_zPosition = 0;
    SpriteNode *m_parent = nullptr;
    std::size_t m_indexInParent = 0;
    std::vector<std::shared_ptr<SpriteNode>> m_children;
    std::vector<RunningAction> m_actions;
};

} // namespace plimzet
