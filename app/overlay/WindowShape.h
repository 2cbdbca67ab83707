#pragma once

#include <QRect>
#include <QWindow>
#include <vector>

struct xcb_connection_t;

namespace plimzet {

// The bounding shape of one X11 window: the part of the window the X server shows at all; the
// rest shows whatever lies below, as if the window had a hole there. set() shows only the given
// rectangles (device pixels in window coordinates; they may overlap and come in any order, the
// server unites them), an empty list hides the whole window; clear() shows all of it again.
// A request goes out only when the wanted shape differs from the one last sent to the same
// native window, so a window that Qt creates anew gets its shape again. The requests travel on
// Qt's own connection, in order with the window's drawing. Off X11, or when the server lacks the
// SHAPE extension, isAvailable() is false and set() and clear() do nothing.
class WindowShape {
public:
    WindowShape();

    bool isAvailable() const { return m_connection != nullptr; }

    void set(WId window, const std::vector<QRect> &rects);
    void clear(WId window);

    // Whether the last request made the window shaped, and with how many rectangles.
    bool isShaped() const { return m_shaped; }
    std::size_t rectCount() const { return m_rects.size(); }

private:
    xcb_connection_t *m_connection = nullptr;
    WId m_window = 0;
    bool m_shaped = false;
    std::vector<QRect> m_rects;
};

} // namespace plimzet
