#include "overlay/WindowShape.h"

#include <QGuiApplication>
#include <algorithm>
#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace plimzet {

namespace {

xcb_connection_t *shapeConnection() {
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return nullptr;
    const xcb_query_extension_reply_t *shape = xcb_get_extension_data(connection, &xcb_shape_id);
    return shape && shape->present ? connection : nullptr;
}

int16_t clampCoordinate(int value) {
    return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

// 65,535 words in all, 4 of them the request's head, 2 per rectangle.
constexpr std::size_t maxRectsPerRequest = (65535 - 4) / 2;

uint16_t clampExtent(int value) {
    return static_cast<uint16_t>(std::clamp(value, 0, 65535));
}

} // namespace

WindowShape::WindowShape() : m_connection(shapeConnection()) {}

void WindowShape::set(WId window, const std::vector<QRect> &rects) {
    if (!m_connection || (window == m_window && m_shaped && rects == m_rects))
        return;
    std::vector<xcb_rectangle_t> wire;
    wire.reserve(rects.size());
    for (const QRect &rect : rects)
        wire.push_back({clampCoordinate(rect.x()), clampCoordinate(rect.y()), clampExtent(rect.width()),
                        clampExtent(rect.height())});
    // Unsorted: the rectangles overlap and come in drawing order; the server unites them. The
    // server counts a shape request's rectangles from the request's 16-bit length field (a longer
    // request, sent as a big request, would set an empty shape), so a long list goes out as one
    // set and then unions, each within that length.
    std::size_t sent = 0;
    do {
        const std::size_t count = std::min(wire.size() - sent, maxRectsPerRequest);
        xcb_shape_rectangles(m_connection, sent == 0 ? XCB_SHAPE_SO_SET : XCB_SHAPE_SO_UNION,
                             XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                             static_cast<xcb_window_t>(window), 0, 0, static_cast<uint32_t>(count),
                             wire.data() + sent);
        sent += count;
    } while (sent < wire.size());
    m_window = window;
    m_shaped = true;
    m_rects = rects;
}

void WindowShape::clear(WId window) {
    if (!m_connection || (window == m_window && !m_shaped))
        return;
    xcb_shape_mask(m_connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, static_cast<xcb_window_t>(window),
                   0, 0, XCB_NONE);
    m_window = window;
    m_shaped = false;
    m_rects.clear();
}

} // namespace plimzet
