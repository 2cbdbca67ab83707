#pragma once

#include "overlay/FramePacer.h"
#include "overlay/SpriteRenderer.h"
#include "overlay/SpriteScene.h"
#include "overlay/wayland/LayerShellDisplay.h"

#include <QImage>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <array>

struct wl_buffer;
struct wl_surface;
struct zwlr_layer_surface_v1;

namespace plimzet {

// One output's overlay drawn natively: a layer surface on the compositor's overlay layer,
// anchored to all four edges of its output (so it covers the whole output above every window,
// full-screen ones included), with an empty input region and no keyboard interactivity (every
// click, scroll and key press goes to the windows below), presenting one sprite scene.
//
// show() maps the surface and waits for the compositor's size (one round trip); hide() unmaps it
// and frees its buffers. The frame clock is that of the X11 overlay: a precise timer paced to the
// output's refresh, running only while the scene needs frames, advancing a hidden scene without
// drawing until it goes idle. Each frame goes into one of two shared-memory buffers the compositor
// is not reading, repainting only what changed in that buffer since it was last drawn; with both
// still held by the compositor, the frame is skipped. The surface's buffer scale is the output's,
// so sprites are rasterised for its device pixels. Something the compositor refuses, or an output
// that goes away, leaves the overlay hidden; it never throws.
class LayerOverlay : public QObject {
    Q_OBJECT
public:
    // `display` must outlive the overlay; `output` is the output's registry name.
    LayerOverlay(LayerShellDisplay &display, quint32 output);
    ~LayerOverlay() override;

    // The scene stays owned by the caller and must outlive its presentation here.
    void presentScene(SpriteScene *scene);

    // False when the output is gone or the compositor closed the surface without a size.
    bool show();
    void hide();
    bool isVisible() const { return m_layer != nullptr; }

    quint32 output() const { return m_output; }
    // The output's size in logical pixels, as the compositor last configured the surface (or, before
    // the first showing, as the output describes itself).
    QSize size() const { return m_size; }
    int scale() const { return m_scale; }
    // The output's position in the compositor's layout.
    QPoint position() const;

    quint64 frameCount() const { return m_frameCount; }
    quint64 framesDrawn() const { return m_framesDrawn; }
    bool isFrameClockRunning() const { return m_pacer.isRunning(); }

private:
    struct Buffer {
        wl_buffer *buffer = nullptr;
        uchar *data = nullptr;
        std::size_t bytes = 0;
        QImage image;
        QRect drawn; // what the buffer's last frame covered, in logical pixels
        bool busy = false;
    };

    const LayerShellDisplay::Output *describedOutput() const;
    void startFrameClock();
    void frame();
    void draw(bool whole);
    bool makeBuffers();
    void dropBuffers();
    void destroySurface();

    static void configure(void *data, zwlr_layer_surface_v1 *layer, quint32 serial, quint32 width,
                          quint32 height);
    static void closed(void *data, zwlr_layer_surface_v1 *layer);
    static void released(void *data, wl_buffer *buffer);

    LayerShellDisplay &m_display;
    quint32 m_output;
    SpriteScene *m_scene = nullptr;
    SpriteRenderer m_renderer;
    wl_surface *m_surface = nullptr;
    zwlr_layer_surface_v1 *m_layer = nullptr;
    bool m_configured = false;
    QSize m_size;
    int m_scale = 1;
    std::array<Buffer, 2> m_buffers;
    QRect m_lastBounds; // what the frame last sent to the compositor covered
    FramePacer m_pacer{this, [this] { frame(); }};
    quint64 m_frameCount = 0;
    quint64 m_framesDrawn = 0;
};

} // namespace plimzet
