#pragma once

#include "overlay/SpriteNode.h"

#include <QSizeF>
#include <functional>

namespace plimzet {

// The root of a sprite tree, the size of its view, with its origin at the bottom-left corner
// and y growing upward. While the scene is not paused, its view calls update() once per frame;
// actions run to their end even while it is paused. The view asks for frames only while one
// of the two needs them, so an idle scene costs nothing.
class SpriteScene : public SpriteNode {
public:
    explicit SpriteScene(QSizeF size);

    QSizeF size() const { return m_size; }
    void setSize(QSizeF size) { m_size = size; }

    bool isPaused() const { return m_paused; }
    void setPaused(bool paused);

    // The per-frame callback; `currentTime` is the frame's clock reading.
    virtual void update(double currentTime) { (void)currentTime; }

    // Runs one frame: update() unless paused, then the actions. Returns whether another frame
    // is needed.
    bool advanceFrame(double now);
    bool needsFrames() const { return !m_paused || m_actionsRunning; }

    // The view that presents the scene sets this to be told when frames are needed again.
    void setFrameRequester(std::function<void()> requester) { m_frameRequester = std::move(requester); }
    void requestFrame();

private:
    QSizeF m_size;
    bool m_paused = false;
    bool m_actionsRunning = false;
    std::function<void()> m_frameRequester;
};

} // namespace plimzet
