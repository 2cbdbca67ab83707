#pragma once

#include "overlay/FramePacer.h"
#include "overlay/MonotonicClock.h"
#include "overlay/SpriteRenderer.h"
#include "overlay/SpriteScene.h"

#include <QBackingStore>
#include <QTimer>
#include <QWindow>

namespace plimzet {

// A raster window that presents one sprite scene. Its frame clock is a precise timer paced to
// the screen's refresh rate that runs only while the scene needs frames (not paused, or actions
// running): an idle view has no timer and draws nothing. A hidden view keeps advancing its scene,
// without drawing, until the scene goes idle, so confetti still flying when the window is hidden
// does not reappear frozen at the next showing. Each frame repaints and flushes only the grid
// cells the sprites cover now and covered a frame ago (an exposure while frames run adds
// nothing); a subclass
// sees each new draw list just before it is drawn (contentPrepared), to fit the native window to
// it. A resting view (setResting) stays shown but draws nothing and holds no pixels, like a
// hidden one, so that it can draw again at once without being mapped and exposed anew.
class SpriteView : public QWindow {
    Q_OBJECT
public:
    explicit SpriteView(QScreen *screen = nullptr);
    ~SpriteView() override;

    // The scene stays owned by the caller and must outlive its presentation here.
    void presentScene(SpriteScene *scene);
    SpriteScene *scene() const { return m_scene; }

    // Frames advanced so far (each one ran the scene's frame callback or actions).
    quint64 frameCount() const { return m_frameCount; }
    bool isFrameClockRunning() const { return m_pacer.isRunning(); }

protected:
    // Called with the renderer's new draw list while the window is shown, before the list is
    // drawn and flushed (a shown window that is not exposed draws nothing).
    virtual void contentPrepared(SpriteRenderer &renderer) { (void)renderer; }
    // Prepares the scene's current state and repaints the whole window, if it is exposed and not
    // resting.
    void redraw();
    SpriteRenderer &renderer() { return m_renderer; }
    // Resting gives up the window's pixels and images; waking sizes the pixels again, and the next
    // frame draws what the scene holds then.
    void setResting(bool resting);
    bool isResting() const { return m_resting; }

    void exposeEvent(QExposeEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void startFrameClock();
    void frame();
    void render(const QRegion &region);

    QBackingStore m_backingStore;
    SpriteRenderer m_renderer;
    SpriteScene *m_scene = nullptr;
    FramePacer m_pacer{this, [this] { frame(); }};
    QRegion m_lastDamage; // what the last frame drew

    quint64 m_frameCount = 0;
    bool m_resting = false;
};

} // namespace plimzet
