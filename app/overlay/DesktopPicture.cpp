/*
 * Captures what an X11 screen shows under a window by reading the root window. The constructor
 * asks the server for the window's root and for its top-left on that root. It keeps them only when
 * the root visual is 24-bit TrueColor with masks 0xff0000, 0xff00 and 0xff, so server pixels copy
 * straight into RGB32. read() clips each rectangle to the image and sends every GetImage request
 * first. It then takes the replies in the same order and copies them in row by row.
 */
#include "overlay/DesktopPicture.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace plimzet {

namespace {

// Searches every depth of the screen and every visual under it; null when the id is not listed.
const xcb_visualtype_t *visualOf(const xcb_screen_t *screen, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == id)
                return visuals.data;
    return nullptr;
}

} // namespace

DesktopPicture::DesktopPicture(QWindow &window) {
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    // With a null error pointer, a failed request returns a null reply, and that leaves the object
    // invalid.
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!geometry)
        return;
    const xcb_window_t root = geometry->root;
    std::free(geometry);
    xcb_translate_coordinates_reply_t *origin =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
    if (!origin)
        return;
    const QPoint at(origin->dst_x, origin->dst_y);
    std::free(origin);

    const xcb_screen_t *screen = nullptr;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        if (it.data->root == root)
            screen = it.data;
    const xcb_visualtype_t *visual = screen ? visualOf(screen, screen->root_visual) : nullptr;
    if (!visual || screen->root_depth != 24 || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return;
    // These are set only after every check has passed, so each early return leaves isValid()
    // false.
    m_connection = c;
    m_root = root;
    m_origin = at;
}

bool DesktopPicture::read(const std::vector<QRect> &rects, QImage &into) const {
    if (!m_connection || into.format() != QImage::Format_RGB32)
        return false;
    std::vector<xcb_get_image_cookie_t> cookies;
    std::vector<QRect> parts;
    for (const QRect &rect : rects) {
        // Clipping keeps requests inside the image: a rect of (-10,0,20,20) on a 100×100 image
        // reads (0,0,10,20).
        const QRect part = rect & into.rect();
        if (part.isEmpty())
            continue;
        parts.push_back(part);
        cookies.push_back(xcb_get_image(
            m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, static_cast<int16_t>(m_origin.x() + part.x()),
            static_cast<int16_t>(m_origin.y() + part.y()), static_cast<uint16_t>(part.width()),
            static_cast<uint16_t>(part.height()), ~0u));
    }
    bool complete = true;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        xcb_get_image_reply_t *reply = xcb_get_image_reply(m_connection, cookies[i], nullptr);
        const QRect &part = parts[i];
        const int rowBytes = part.width() * 4;
        // 32 bits per pixel in rows of whole pixels: the server's pixels are QImage's RGB32.
        if (!reply || xcb_get_image_data_length(reply) != rowBytes * part.height()) {
            // A refused or short part leaves its pixels in `into` untouched; the other parts are
            // still copied.
            complete = false;
            std::free(reply);
            continue;
        }
        const uint8_t *data = xcb_get_image_data(reply);
        for (int row = 0; row < part.height(); ++row)
            std::memcpy(into.scanLine(part.y() + row) + part.x() * 4, data + row * rowBytes,
                        static_cast<std::size_t>(rowBytes));
        std::free(reply);
    }
    return complete;
}

} // namespace plimzet
