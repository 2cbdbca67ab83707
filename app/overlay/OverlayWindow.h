#pragma once

#include "overlay/SpriteView.h"

namespace plimzet {

// A transparent window covering one whole display above every other window. It bypasses the
// window manager, never takes focus, and lets every click, scroll and key press through to the
// windows below.
class OverlayWindow : public SpriteView {
    Q_OBJECT
public:
    OverlayWindow(QScreen *screen, const QRect &frame);

    // Moves and resizes the window to a display's frame (and to its screen, when it has one).
    void place(QScreen *screen, const QRect &frame);
    // Sets the input transparency again (after display changes the X server may have dropped it).
    void reapplyInputTransparency();

    static Qt::WindowFlags overlayFlags();
};

} // namespace plimzet
