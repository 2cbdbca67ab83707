#include "overlay/OverlayWindow.h"

#include "overlay/CompositorWatch.h"

#include <QSurfaceFormat>
#include <algorithm>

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
    // Read while the cut does not take the cells in yet. Without a picture the window stays
    // empty rather than show black cells.
    if (!readBackdrop(m_cut)) {
        dropBackdrop();
        m_cut.clear();
    }
    // Cut before the frame is flushed: pixels drawn outside the old cut would not show.
    m_shape.set(winId(), m_cut);
}

void OverlayWindow::startBackdrop() {
    dropBackdrop();
    // Where the window lies on its screen is asked of the server only after it moved.
    if (!m_picture.isValid() || m_pictureWindow != winId() || m_pictureGeometry != geometry()) {
        m_picture = DesktopPicture(*this);
        m_pictureWindow = winId();
        m_pictureGeometry = geometry();
    }
    if (!m_picture.isValid())
        return;
    const QSize pixels = (QSizeF(size()) * devicePixelRatio()).toSize();
    const int grid = SpriteRenderer::backdropGrid;
    m_columns = (pixels.width() + grid - 1) / grid;
    const int rows = (pixels.height() + grid - 1) / grid;
    m_read.assign(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(rows), 0);
    m_backdrop = QImage(pixels, QImage::Format_RGB32);
    renderer().setBackdrop(&m_backdrop);
}

bool OverlayWindow::readBackdrop(const std::vector<QRect> &rects) {
    if (m_backdrop.isNull() || m_columns == 0)
        return true;
    const int grid = SpriteRenderer::backdropGrid;
    const int rows = static_cast<int>(m_read.size()) / m_columns;
    std::vector<QRect> unread;
    for (const QRect &rect : rects) {
        const int top = std::max(0, rect.top() / grid), bottom = std::min(rows - 1, rect.bottom() / grid);
        const int left = std::max(0, rect.left() / grid),
                  right = std::min(m_columns - 1, rect.right() / grid);
        for (int row = top; row <= bottom; ++row) {
            unsigned char *marks = m_read.data() + static_cast<std::ptrdiff_t>(row) * m_columns;
            for (int column = left; column <= right;) {
                if (marks[column]) {
                    ++column;
                    continue;
                }
                const int first = column;
                while (column <= right && !marks[column])
                    marks[column++] = 1;
                unread.emplace_back(first * grid, row * grid, (column - first) * grid, grid);
            }
        }
    }
    return unread.empty() || m_picture.read(unread, m_backdrop);
}

void OverlayWindow::showEvent(QShowEvent *event) {
    // Sent before the native window is mapped: the cell under the seed is read without this
    // window on it, and the window is mapped (nearly) empty, until its first frames fit it to its
    // content.
    if (needsShape()) {
        startBackdrop();
        const bool seeded = !m_backdrop.isNull() && readBackdrop({exposureSeed});
        if (!seeded)
            dropBackdrop();
        m_shape.set(winId(), seeded ? std::vector<QRect>{exposureSeed} : std::vector<QRect>());
    }
    SpriteView::showEvent(event);
}

void OverlayWindow::hideEvent(QHideEvent *event) {
    dropBackdrop();
    SpriteView::hideEvent(event);
}

void OverlayWindow::showForPlay() {
    if (!isResting()) {
        show();
        return;
    }
    // Still mapped and exposed, and cut to nothing: the window covers no cell yet, so each is
    // read as the frames take it in.
    setResting(false);
    if (needsShape())
        startBackdrop();
    else if (m_shape.isAvailable())
        m_shape.clear(winId());
}

void OverlayWindow::rest() {
    if (!m_shape.isAvailable() || !isVisible() || !handle()) {
        hide();
        return;
    }
    // Cut first: nothing of what the resting view clears shows meanwhile.
    m_shape.set(winId(), {});
    setResting(true);
    dropBackdrop();
}

void OverlayWindow::dropBackdrop() {
    renderer().setBackdrop(nullptr);
    m_backdrop = QImage();
    m_read.clear();
    m_columns = 0;
}

void OverlayWindow::compositingChanged() {
    if (!m_compositor || !m_shape.isAvailable() || !handle())
        return;
    dropBackdrop();
    if (needsShape() || isResting()) {
        m_shape.set(winId(), {});
        return;
    }
    m_shape.clear(winId());
    redraw(); // the cells held pictures of the desktop; the compositor now shows it live
}

} // namespace plimzet
