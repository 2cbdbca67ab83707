#include "overlay/OverlayWindow.h"

#include <QSurfaceFormat>

namespace plimzet {

Qt::WindowFlags OverlayWindow::overlayFlags() {
    // Without BypassWindowManagerHint the window manager frames the window and swallows clicks.
    return Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
           Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus;
}

OverlayWindow::OverlayWindow(QScreen *screen, const QRect &frame) : SpriteView(screen) {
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

} // namespace plimzet
