#include "overlay/OverlayWindow.h"

#include "overlay/CompositorWatch.h"
#include "overlay/DesktopPicture.h"

#include <QSurfaceFormat>

namespace plimzet {

namespace {

// Nothing may be drawn before the window's first exposure, and a window cut to nothing is never
// exposed: until then it is cut to one pixel in its corner, which brings the exposure. Cut to
// its content at once, it would show that black until then.
const QRect exposureSeed(0, 0, 1, 1);

} // namespace

Qt::WindowFlags OverlayWindow::overlayFlags() {
    // Without BypassWindowManagerHint the window manager frames the window and swallows clicks.
    return Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;
}

OverlayWindow::OverlayWindow(QScreen *screen, const QRect &frame, const CompositorWatch *compositor)
    : SpriteView(screen), m_compositor(compositor) {
    QSurfaceFormat format = this->format();
    format.setAlphaBufferSize(8);
    setFormat(format);
    setFlags(overlayFlags());
    setTitle(QStringLiteral("Plimzet confetti"));
    place(screen, frame);
}

void OverlayWindow::place(QScreen *screen, const QRect &frame) {
    if (screen && screen != this->screen())
        setScreen(screen);
    setGeometry(frame);
}

void OverlayWindow::reapplyInputTransparency() {
    setFlags(overlayFlags() & ~Qt::WindowTransparentForInput);
    setFlags(overlayFlags());
}

bool OverlayWindow::needsShape() {
    if (!m_compositor || !m_shape.isAvailable())
        return false;
    // Qt makes a new native window when the window moves to another X screen.
    if (winId() != m_screenWindow) {
        m_screenWindow = winId();
        m_xScreen = m_compositor->screenOf(*this);
    }
    return !m_compositor->isComposited(m_xScreen);
}

void OverlayWindow::contentPrepared(SpriteRenderer &renderer) {
    if (!m_compositor || !m_shape.isAvailable())
        return;
    if (!needsShape()) {
        m_shape.clear(winId());
        return;
    }
    m_cut.clear();
    if (!m_backdrop.isNull() && !isExposed())
        m_cut.push_back(exposureSeed);
    else if (!m_backdrop.isNull())
        m_cut = renderer.backdropCells();
    // Cut before the frame is flushed: pixels drawn outside the old cut would not show.
    m_shape.set(winId(), m_cut);
}

void OverlayWindow::showEvent(QShowEvent *event) {
    // Sent before the native window is mapped: the display is grabbed without this window on it,
    // and the window is mapped (nearly) empty, until its first frames fit it to its content.
    if (needsShape()) {
        m_backdrop = desktopPictureUnder(*this);
        // Without a picture the window stays empty rather than show black cells.
        renderer().setBackdrop(m_backdrop.isNull() ? nullptr : &m_backdrop);
        m_shape.set(winId(), m_backdrop.isNull() ? std::vector<QRect>() : std::vector<QRect>{exposureSeed});
    }
    SpriteView::showEvent(event);
}

void OverlayWindow::hideEvent(QHideEvent *event) {
    dropBackdrop();
    SpriteView::hideEvent(event);
}

void OverlayWindow::dropBackdrop() {
    renderer().setBackdrop(nullptr);
    m_backdrop = QImage();
}

void OverlayWindow::compositingChanged() {
    if (!m_compositor || !m_shape.isAvailable() || !handle())
        return;
    dropBackdrop();
    if (needsShape()) {
        m_shape.set(winId(), {});
        return;
    }
    m_shape.clear(winId());
    redraw(); // the cells held pictures of the desktop; the compositor now shows it live
}

} // namespace plimzet
