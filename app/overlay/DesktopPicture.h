#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <vector>

class QWindow;
struct xcb_connection_t;

namespace plimzet {

// Reads what an X screen shows under parts of a window's rectangle, from the root window: every
// window mapped there counts, except where the window itself is cut away (or not mapped), so a
// part is read while the window does not cover it. Pixels are device pixels in the window's
// coordinates, Format_RGB32. Invalid off X11 and when the root is not a 24-bit TrueColor visual
// stored in 32 bits per pixel; callers then go without.
class DesktopPicture {
public:
    DesktopPicture() = default;
    // Finds the window's screen and place (two round trips to the server).
    explicit DesktopPicture(QWindow &window);

    bool isValid() const { return m_connection != nullptr; }
    // Copies the pixels under `rects` into the same places of `into` (an RGB32 image of the
    // window's size in device pixels). All requests go out before the first answer is awaited.
    // False when invalid or when the server refused any of them (what arrived is copied).
    bool read(const std::vector<QRect> &rects, QImage &into) const;

private:
    xcb_connection_t *m_connection = nullptr;
    unsigned m_root = 0;
    QPoint m_origin; // the window's top left on the root
};

} // namespace plimzet
