#include "overlay/DesktopPicture.h"

#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <xcb/xcb.h>

namespace plimzet {

namespace {

const xcb_visualtype_t *visualOf(const xcb_screen_t *screen, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == id)
                return visuals.data;
    return nullptr;
}

} // namespace

QImage desktopPictureUnder(QWindow &window) {
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return {};
    const auto id = static_cast<xcb_window_t>(window.winId());
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!geometry)
        return {};
    const xcb_window_t root = geometry->root;
    const int width = geometry->width, height = geometry->height;
    std::free(geometry);
    xcb_translate_coordinates_reply_t *origin =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr);
    if (!origin)
        return {};
    const int x = origin->dst_x, y = origin->dst_y;
    std::free(origin);

    const xcb_screen_t *screen = nullptr;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
        if (it.data->root == root)
            screen = it.data;
    const xcb_visualtype_t *visual = screen ? visualOf(screen, screen->root_visual) : nullptr;
    if (!visual || screen->root_depth != 24 || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return {};

    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (!reply)
        return {};
    // 32 bits per pixel in rows of whole pixels: the server's pixels are QImage's RGB32. The
    // picture keeps the reply's buffer instead of copying it.
    if (xcb_get_image_data_length(reply) != width * height * 4) {
        std::free(reply);
        return {};
    }
    return QImage(xcb_get_image_data(reply), width, height, width * 4, QImage::Format_RGB32, std::free,
                  reply);
}

} // namespace plimzet
