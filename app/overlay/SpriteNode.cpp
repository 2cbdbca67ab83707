/*
 * Keeps parent links and child vectors consistent and advances running actions through the tree
 * each frame. Each child stores its slot in the parent's vector, so removal swaps in the last
 * child; the frame walk relies on this by revisiting the same slot after a removal. Starting an
 * action on a node in a scene asks the scene for a frame.
 */
#include "overlay/SpriteNode.h"

#include "overlay/SpriteScene.h"

namespace plimzet {

SpriteNode::~SpriteNode() {
    // Children held elsewhere through their shared pointers would otherwise keep a parent pointer
    // to freed memory.
    for (const auto &child : m_children)
        child->m_parent = nullptr;
}

void SpriteNode::addChild(std::shared_ptr<SpriteNode> child) {
    // Reparenting detaches from the old parent first, so the child is never in two child lists.
    if (child->m_parent)
        child->removeFromParent();
    child->m_parent = this;
    child->m_indexInParent = m_children.size();
    m_children.push_back(std::move(child));
}

void SpriteNode::removeFromParent() {
    SpriteNode *parent = m_parent;
    if (!parent)
        return;
    auto &siblings = parent->m_children;
    const std::size_t index = m_indexInParent;
    // Cleared before the move so the node no longer reports a parent; holding self below keeps it
    // alive until return even when the parent held its only reference.
    m_parent = nullptr;
    // Swap-and-pop keeps removal constant-time; sibling order carries no meaning.
    std::shared_ptr<SpriteNode> self = std::move(siblings[index]);
    if (index + 1 != siblings.size()) {
        siblings[index] = std::move(siblings.back());
        siblings[index]->m_indexInParent = index;
    }
    siblings.pop_back();
}

SpriteScene *SpriteNode::scene() {
    SpriteNode *node = this;
    while (node->m_parent)
        node = node->m_parent;
    return node->m_kind == Kind::scene ? static_cast<SpriteScene *>(node) : nullptr;
}

void SpriteNode::run(const SpriteAction &action) {
    m_actions.emplace_back(action);
    if (SpriteScene *root = scene())
        root->requestFrame();
}

bool SpriteNode::advanceOwnActions(double now, bool &stillRunning) {
    for (auto it = m_actions.begin(); it != m_actions.end();) {
        switch (it->advance(*this, now)) {
        case RunningAction::Outcome::running:
            stillRunning = true;
            ++it;
            break;
        case RunningAction::Outcome::finished:
            it = m_actions.erase(it);
            break;
        case RunningAction::Outcome::removeNode:
            m_actions.clear();
            return false;
        }
    }
    return true;
}

bool SpriteNode::advanceChildActions(double now) {
    bool stillRunning = false;
    std::size_t i = 0;
    while (i < m_children.size()) {
        SpriteNode &child = *m_children[i];
        // Leaves with no actions and no children are skipped without any work.
        if (child.m_actions.empty() && child.m_children.empty()) {
            ++i;
            continue;
        }
        if (!child.advanceOwnActions(now, stillRunning)) {
            child.removeFromParent(); // the last child moves into slot i and is visited next
            continue;
        }
        if (child.advanceChildActions(now))
            stillRunning = true;
        ++i;
    }
    return stillRunning;
}

} // namespace plimzet
