/*
 * Gives the test its own pointer device on the compositor through the virtual-pointer protocol.
 * The constructor connects, binds the manager from the registry and asks it for one pointer.
 * moveTo and click then send absolute motion and button events, each closed by a frame and a
 * roundtrip, so the compositor has handled them when the call returns. Without a pointer, both
 * return at once.
 */
#include "VirtualPointer.h"

#include "virtual-pointer-client.h"

#include <cstring>
#include <wayland-client.h>

namespace {

void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t) {
    // Only the virtual-pointer manager is bound, at version 1; data is the address of m_manager,
    // which stays null when the compositor offers none.
    if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        *static_cast<zwlr_virtual_pointer_manager_v1 **>(data) =
            static_cast<zwlr_virtual_pointer_manager_v1 *>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
}

void globalRemove(void *, wl_registry *, uint32_t) {}

} // namespace

VirtualPointer::VirtualPointer() {
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return;
    static const wl_registry_listener listener = {global, globalRemove};
    wl_registry *registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(registry, &listener, &m_manager);
    // The roundtrip lets the registry announce its globals, so global() has run before the
    // registry is destroyed and m_manager is tested.
    wl_display_roundtrip(m_display);
    wl_registry_destroy(registry);
    if (m_manager)
        m_pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m_manager, nullptr);
    wl_display_roundtrip(m_display);
}

VirtualPointer::~VirtualPointer() {
    if (m_pointer)
        zwlr_virtual_pointer_v1_destroy(m_pointer);
    if (m_manager)
        zwlr_virtual_pointer_manager_v1_destroy(m_manager);
    if (m_display)
        wl_display_disconnect(m_display);
}

void VirtualPointer::moveTo(QPoint point, const QRect &layout) {
    if (!m_pointer)
        return;
    // Positions are relative to the layout's top-left, within an extent of the layout's size:
    // (960, 700) in a layout at (0, 0) of 3840×1080 goes as 960 of 3840 and 700 of 1080.
    zwlr_virtual_pointer_v1_motion_absolute(
        m_pointer, ++m_time, static_cast<uint32_t>(point.x() - layout.x()),
        static_cast<uint32_t>(point.y() - layout.y()), static_cast<uint32_t>(layout.width()),
        static_cast<uint32_t>(layout.height()));
    zwlr_virtual_pointer_v1_frame(m_pointer);
    wl_display_roundtrip(m_display);
}

void VirtualPointer::click(QPoint point, const QRect &layout, unsigned button) {
    if (!m_pointer)
        return;
    moveTo(point, layout);
    zwlr_virtual_pointer_v1_button(m_pointer, ++m_time, button, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(m_pointer);
    wl_display_roundtrip(m_display);
    zwlr_virtual_pointer_v1_button(m_pointer, ++m_time, button, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(m_pointer);
    wl_display_roundtrip(m_display);
}
