#include "overlay/SpriteView.h"

#include <QExposeEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace plimzet {

SpriteView::SpriteView(QScreen *screen) : QWindow(screen), m_backingStore(this) {
    setSurfaceType(QSurface::RasterSurface);
}

SpriteView::~SpriteView() {
    if (m_scene)
        m_scene->setFrameRequester({});
}

void SpriteView::presentScene(SpriteScene *scene) {
    if (m_scene)
        m_scene->setFrameRequester({});
    m_scene = scene;
    if (m_scene) {
        m_scene->setFrameRequester([this] { startFrameClock(); });
        startFrameClock();
    }
}

void SpriteView::startFrameClock() {
    if (m_scene && m_scene->needsFrames())
        m_pacer.start();
}

void SpriteView::frame() {
    if (!m_scene)
        return;
    const double now = steadySeconds();
    ++m_frameCount;
    const bool more = m_scene->advanceFrame(now);

    if (m_resting) {
        // Advances unseen, as a hidden view does.
    } else if (isExposed()) {
        m_renderer.prepare(*m_scene, devicePixelRatio());
        contentPrepared(m_renderer);
        const QRegion dirty = m_renderer.damage() | m_lastDamage;
        m_lastDamage = m_renderer.damage();
        if (!dirty.isEmpty())
            render(dirty);
    } else if (isVisible()) {
        // Shown but not exposed: a window cut to its content has nothing on screen, and so gets
        // no exposure, until it is fitted to something to show.
        m_renderer.prepare(*m_scene, devicePixelRatio());
        contentPrepared(m_renderer);
    }

    if (!more) {
        if (m_scene->children().empty())
            m_renderer.releaseImages();
        return;
    }
    m_pacer.next(now, screen() ? screen()->refreshRate() : 60);
}

void SpriteView::render(const QRegion &region) {
    if (!isExposed())
        return;
    // The backing store of a window with an alpha channel clears the region to transparent.
    m_backingStore.beginPaint(region);
    {
        QPainter painter(m_backingStore.paintDevice());
        m_renderer.paint(painter);
    }
    m_backingStore.endPaint();
    m_backingStore.flush(region);
}

void SpriteView::redraw() {
    if (!isExposed() || m_resting)
        return;
    if (m_scene) {
        m_renderer.prepare(*m_scene, devicePixelRatio());
        m_lastDamage = m_renderer.damage();
    }
    contentPrepared(m_renderer);
    render(QRect(QPoint(), size()));
}

void SpriteView::setResting(bool resting) {
    if (resting == m_resting)
        return;
    m_resting = resting;
    if (resting) {
        // What the window last showed is cleared, so that it does not show again at the next
        // waking: the next frames repaint only what they draw.
        if (isExposed() && !m_lastDamage.isEmpty()) {
            m_backingStore.beginPaint(m_lastDamage);
            m_backingStore.endPaint();
            m_backingStore.flush(m_lastDamage);
        }
        m_backingStore.resize(QSize(1, 1));
        m_lastDamage = QRegion();
        m_renderer.releaseImages();
    } else if (isVisible()) {
        m_backingStore.resize(size());
    }
}

void SpriteView::exposeEvent(QExposeEvent *) {
    if (!isExposed() || m_resting)
        return; // a hidden view draws nothing; its clock runs on only while the scene needs it
    // A new store holds nothing yet: all of it is drawn. A window cut to its content is exposed
    // again each time its cut grows, which the running frame that grew it has drawn already
    // (every frame repaints all that the window shows).
    const bool fresh = m_backingStore.size() != size();
    if (fresh)
        m_backingStore.resize(size());
    if (fresh || !m_pacer.isRunning())
        redraw();
    startFrameClock();
}

void SpriteView::resizeEvent(QResizeEvent *event) {
    if (isVisible() && !m_resting)
        m_backingStore.resize(event->size());
}

void SpriteView::hideEvent(QHideEvent *event) {
    m_resting = false;
    // A whole screen of pixels is kept only while the view is shown: an overlay is hidden almost
    // all the time, and showing it again sizes the store before the first frame is drawn.
    m_backingStore.resize(QSize(1, 1));
    // Likewise the rasterised images: the next play rasterises what it draws.
    m_renderer.releaseImages();
    QWindow::hideEvent(event);
}

} // namespace plimzet
