#include "overlay/SpriteScene.h"

namespace plimzet {

SpriteScene::SpriteScene(QSizeF size) : SpriteNode(Kind::scene), m_size(size) {}

void SpriteScene::setPaused(bool paused) {
    m_paused = paused;
    if (!paused)
        requestFrame();
}

bool SpriteScene::advanceFrame(double now) {
    if (!m_paused)
        update(now);
    m_actionsRunning = advanceChildActions(now);
    return needsFrames();
}

void SpriteScene::requestFrame() {
    // Conservative until the next frame recomputes it: a node may just have been given an action.
    m_actionsRunning = true;
    if (m_frameRequester)
        m_frameRequester();
}

} // namespace plimzet
