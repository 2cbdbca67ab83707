#pragma once

#include <QPoint>
#include <QRect>

struct wl_display;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

// A pointer device of the test's own on the Wayland compositor (its virtual-pointer protocol):
// the compositor's seat then has a pointer, and clicks reach its clients as a person's would,
// its own bar and layer surfaces included. Connects to WAYLAND_DISPLAY; isValid() is false when
// the compositor cannot be reached or offers no virtual pointers.
class VirtualPointer {
public:
    VirtualPointer();
    ~VirtualPointer();
    VirtualPointer(const VirtualPointer &) = delete;
    VirtualPointer &operator=(const VirtualPointer &) = delete;

    bool isValid() const { return m_pointer != nullptr; }

    // Moves to `point` of the layout (whose bounding box is `layout`) and presses and releases a
    // button there (Linux input codes: 0x110 left, 0x111 right); waits until the compositor has
    // handled it.
    void click(QPoint point, const QRect &layout, unsigned button = 0x110);
    void moveTo(QPoint point, const QRect &layout);

private:
    wl_display *m_display = nullptr;
    zwlr_virtual_pointer_manager_v1 *m_manager = nullptr;
    zwlr_virtual_pointer_v1 *m_pointer = nullptr;
    unsigned m_time = 0;
};
