#pragma once

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

class QSocketNotifier;
struct wl_compositor;
struct wl_display;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct zwlr_layer_shell_v1;

namespace plimzet {

// A connection of the program's own to the Wayland compositor, for overlays drawn as layer
// surfaces: the compositor places them over whole outputs above every window, and they take no
// input. It is separate from the connection of Qt's platform (the program may run on XWayland),
// and dispatched from the main thread's event loop.
//
// connect() answers null when there is no Wayland session (WAYLAND_DISPLAY unset), the
// compositor cannot be reached, or it lacks the layer-shell, shared-memory or compositor globals
// (GNOME, for one): the overlays then stay X11 windows. A connection the compositor closes later
// counts as lost: isLost() turns true, lost() is emitted once, and nothing is sent any more.
// outputsChanged() follows outputs that come and go, after each output's description is complete.
class LayerShellDisplay : public QObject {
    Q_OBJECT
public:
    struct Output {
        wl_output *output;
        quint32 name;    // the global's name in the registry
        QPoint position; // in the compositor's layout
        QSize modeSize;  // in device pixels
        int scale = 1;   // device pixels per logical pixel
        int refreshMilliHz = 60000;
        bool done = false; // the first description is complete
        LayerShellDisplay *owner;
    };

    static std::unique_ptr<LayerShellDisplay> connect();
    ~LayerShellDisplay() override;

    // The described outputs, in the order the compositor announced them.
    std::vector<const Output *> outputs() const;

    wl_compositor *compositor() const { return m_compositor; }
    wl_shm *shm() const { return m_shm; }
    zwlr_layer_shell_v1 *layerShell() const { return m_layerShell; }
    wl_display *display() const { return m_display; }
    bool isLost() const { return m_lost; }

    // Sends what is queued (requests are queued until flushed or the event loop returns).
    void flush();
    // Sends what is queued and waits for the compositor to have handled it, dispatching the
    // events it sent meanwhile. False when the connection is lost.
    bool roundtrip();

signals:
    void outputsChanged();
    void lost();

private:
    explicit LayerShellDisplay(wl_display *display);
    void readEvents();
    void markLost();

    static void global(void *data, wl_registry *registry, quint32 name, const char *interface,
                       quint32 version);
    static void globalRemove(void *data, wl_registry *registry, quint32 name);

    wl_display *m_display;
    wl_registry *m_registry = nullptr;
    wl_compositor *m_compositor = nullptr;
    wl_shm *m_shm = nullptr;
    zwlr_layer_shell_v1 *m_layerShell = nullptr;
    std::vector<std::unique_ptr<Output>> m_outputs;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_lost = false;
};

} // namespace plimzet
