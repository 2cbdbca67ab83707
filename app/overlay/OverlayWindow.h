#pragma once

#include "overlay/DesktopPicture.h"
#include "overlay/SpriteView.h"
#include "overlay/WindowShape.h"

#include <QImage>
#include <vector>

namespace plimzet {

class CompositorWatch;

// A transparent window covering one whole display above every other window. It bypasses the
// window manager, never takes focus, and lets every click, scroll and key press through to the
// windows below.
//
// Its transparent pixels need a compositing manager; without one the X server shows them black,
// and a play would black out the display. So while the watch reports no compositor for the
// window's X screen, the window is cut (X SHAPE) to the cells of a 16-pixel grid that its sprites
// and banner meet, refitted every frame before the frame is drawn, and the transparent parts of
// those cells show a picture of the display; elsewhere the live desktop shows through. The picture
// is read cell by cell, each the first time a play needs it and before the cut takes it in, so a
// play reads only the cells its confetti covers. A compositor that goes away while the window is
// shown leaves no clean moment to read the picture: the window then shows nothing until its next
// play. With a compositor, or without a watch, it is a plain alpha window.
//
// Between plays the window rests (on X11): it stays mapped, cut to nothing, without pixels; the
// next play draws its first frame at once instead of waiting for a map and an exposure.
class OverlayWindow : public SpriteView {
    Q_OBJECT
public:
    // `compositor` may be null; otherwise it must outlive the window.
    OverlayWindow(QScreen *screen, const QRect &frame, const CompositorWatch *compositor = nullptr);

    // Moves and resizes the window to a display's frame (and to its screen, when it has one).
    void place(QScreen *screen, const QRect &frame);
    // Sets the input transparency again (after display changes the X server may have dropped it).
    void reapplyInputTransparency();
    // Switches between cut and plain after the compositor of the window's screen came or went.
    void compositingChanged();
    // Shows the window for a play: wakes it from rest, or shows it.
    void showForPlay();
    // Out of sight until the next play: rests where windows can be cut (X11), else hides.
    void rest();
    // A play is on screen: shown and not resting.
    bool isShowing() const { return isVisible() && !isResting(); }

    // Whether the window is cut to its content, and into how many rectangles.
    const WindowShape &shape() const { return m_shape; }

    static Qt::WindowFlags overlayFlags();

protected:
    void contentPrepared(SpriteRenderer &renderer) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool needsShape();
    // A new, still unread picture for a play of the cut window, and the reader for it.
    void startBackdrop();
    // Reads the cells of `rects` not read yet in this play; false when the server refused.
    bool readBackdrop(const std::vector<QRect> &rects);
    void dropBackdrop();

    const CompositorWatch *m_compositor;
    WindowShape m_shape;
    DesktopPicture m_picture;
    WId m_pictureWindow = 0; // the native window and place m_picture was made for
    QRect m_pictureGeometry;
    QImage m_backdrop;                 // the display under the cells read so far in this play
    std::vector<unsigned char> m_read; // one per grid cell: read into m_backdrop
    int m_columns = 0;
    std::vector<QRect> m_cut;
    WId m_screenWindow = 0; // the native window m_xScreen was read for
    int m_xScreen = -1;
};

} // namespace plimzet
