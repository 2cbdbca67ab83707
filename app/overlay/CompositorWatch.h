#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <vector>

class QWindow;
struct xcb_connection_t;

namespace plimzet {

// Whether a compositing manager draws the windows of each X screen, so that the transparent
// pixels of an alpha window show what lies below it instead of black. A compositing manager owns
// the selection _NET_WM_CM_S<n> of the screen n it composites. The watch reads every screen's
// owner when it is made and then follows the X server's XFixes selection-owner notifications, so
// a manager that starts or stops later is known as soon as the server reports it; changed() is
// then emitted on the main thread, from the event dispatch. Without the XFixes extension it asks
// the server again at each isComposited() instead.
//
// Off X11 (Wayland, offscreen, any other platform) every window counts as composited: those
// platforms blend alpha surfaces themselves. The watch never fails; an X screen it cannot name
// counts as the connection's default screen.
class CompositorWatch : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    CompositorWatch();
    ~CompositorWatch() override;

    // Whether X screen `screen` is composited; true off X11 and for a negative screen number.
    bool isComposited(int screen) const;
    // The X screen number of a window (creating its native window if needed), or -1 off X11.
    int screenOf(QWindow &window) const;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

signals:
    // Some screen's compositing manager has started or stopped.
    void changed();

private:
    struct Screen {
        quint32 root;
        quint32 selection; // the atom _NET_WM_CM_S<n>
        bool composited;
    };

    bool ownerPresent(quint32 selection) const;

    xcb_connection_t *m_connection = nullptr;
    int m_defaultScreen = 0;
    int m_notifyEvent = -1; // XFixes selection-notify event code, or -1 without XFixes
    std::vector<Screen> m_screens;
};

} // namespace plimzet
