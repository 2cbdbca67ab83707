/*
 * Queries and changes X server state over the xcb connection the Qt application already holds, so
 * these requests share one ordered stream with Qt's own. serverBoundingShape fetches the bounding
 * rectangles only after an extents query reports the window as shaped. setDesktopBackground
 * repaints every screen's root, then waits on a reply. displayWithoutScreen trims the screen
 * suffix from DISPLAY.
 */
#include "X11Desktop.h"

#include <QGuiApplication>
#include <cstdlib>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace {

// Only usable when the running Qt platform is X11, since the connection comes from Qt's X11 native
// interface.
xcb_connection_t *connection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

} // namespace

std::optional<QRegion> serverBoundingShape(WId window) {
    xcb_connection_t *c = connection();
    const auto id = static_cast<xcb_window_t>(window);
    xcb_shape_query_extents_reply_t *extents =
        xcb_shape_query_extents_reply(c, xcb_shape_query_extents(c, id), nullptr);
    // A failed extents query (null reply) counts as unshaped, so nullopt covers both errors and
    // windows without a bounding shape.
    const bool shaped = extents && extents->bounding_shaped;
    std::free(extents);
    if (!shaped)
        return std::nullopt;
    xcb_shape_get_rectangles_reply_t *reply =
        xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, id, XCB_SHAPE_SK_BOUNDING), nullptr);
    QRegion region;
    // If the rectangles request fails, an empty region is still returned as the shape.
    if (reply) {
        const xcb_rectangle_t *rects = xcb_shape_get_rectangles_rectangles(reply);
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
            region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    }
    std::free(reply);
    return region;
}

void setDesktopBackground(QColor colour) {
    xcb_connection_t *c = connection();
    // rgb() is 0xAARRGGBB, so masking drops the alpha byte: opaque red 0xffff0000 becomes pixel
    // 0x00ff0000.
    const uint32_t pixel = colour.rgb() & 0xffffff; // the root's 24-bit TrueColor visual
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it)) {
        xcb_change_window_attributes(c, it.data->root, XCB_CW_BACK_PIXEL, &pixel);
        // A width and height of 0 clear from the origin to the window's edges, repainting the
        // whole root with the new background.
        xcb_clear_area(c, 0, it.data->root, 0, 0, 0, 0);
    }
    // The server handles requests in order, so a reply to this query means the background changes
    // above have been processed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // a round trip: done
}

QByteArray displayWithoutScreen() {
    QByteArray display = qgetenv("DISPLAY");
    const qsizetype colon = display.lastIndexOf(':');
    // Example: "host:5.0" has its colon at 4 and dot at 6, giving "host:5". The dot search starts
    // at the last colon, so a dot in the host part is never cut. Without a colon, or without a dot
    // after it, the value is returned unchanged.
    if (const qsizetype dot = display.indexOf('.', colon); colon >= 0 && dot > colon)
        display.truncate(dot);
    return display;
}
