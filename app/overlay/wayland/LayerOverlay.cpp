/*
 * Shows a sprite scene on one Wayland output through a layer surface, using the connection and
 * output list of a LayerShellDisplay. show() creates and configures the surface. The configure
 * callback sizes the scene and the buffers, frame() advances the scene on the pacer's clock, and
 * draw() paints into whichever of two shared-memory buffers the compositor has released and
 * commits it. The scene keeps calling back through its frame requester to restart the clock.
 * hide() tears down the surface and buffers but not the clock, so the scene can run on unseen.
 */
#include "overlay/wayland/LayerOverlay.h"

#include "layer-shell-client.h"
#include "overlay/MonotonicClock.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

namespace plimzet {

namespace {

constexpr quint32 allEdges = ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                             ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT;

} // namespace

// Before any showing, the size comes from the output's mode. A 3840 × 2160 mode at scale 2 gives
// 1920 × 1080 logical pixels. An output that is not yet described leaves the size empty and the
// scale at 1.
LayerOverlay::LayerOverlay(LayerShellDisplay &display, quint32 output)
    : m_display(display), m_output(output) {
    if (const auto *described = describedOutput()) {
        m_scale = described->scale;
        m_size = described->modeSize / described->scale;
    }
}

// The scene is detached first so that it cannot call back into an overlay being destroyed.
LayerOverlay::~LayerOverlay() {
    if (m_scene)
        m_scene->setFrameRequester({});
    hide();
}

// Searches only described outputs: done and with a valid mode. Null means the output is gone or
// still being described.
const LayerShellDisplay::Output *LayerOverlay::describedOutput() const {
    for (const auto *output : m_display.outputs())
        if (output->name == m_output)
            return output;
    return nullptr;
}

QPoint LayerOverlay::position() const {
    const auto *output = describedOutput();
    return output ? output->position : QPoint();
}

// The previous scene's requester is cleared so that it no longer restarts this overlay's clock.
void LayerOverlay::presentScene(SpriteScene *scene) {
    if (m_scene)
        m_scene->setFrameRequester({});
    m_scene = scene;
    if (m_scene) {
        m_scene->setFrameRequester([this] { startFrameClock(); });
        startFrameClock();
    }
}

// Idempotent while mapped. Fails without touching the compositor when the output is not described
// or the connection is lost.
bool LayerOverlay::show() {
    if (m_layer)
        return true;
    const auto *output = describedOutput();
    if (!output || m_display.isLost())
        return false;
    m_scale = output->scale;
    m_surface = wl_compositor_create_surface(m_display.compositor());
    // An empty input region lets all pointer and touch input through to the surfaces below.
    wl_region *nothing = wl_compositor_create_region(m_display.compositor());
    wl_surface_set_input_region(m_surface, nothing);
    wl_region_destroy(nothing);
    wl_surface_set_buffer_scale(m_surface, m_scale);
    m_layer = zwlr_layer_shell_v1_get_layer_surface(m_display.layerShell(), m_surface, output->output,
                                                    ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "plimzet-confetti");
    // One static listener serves every overlay; `this` travels as the callback data.
    static const zwlr_layer_surface_v1_listener listener = {&LayerOverlay::configure, &LayerOverlay::closed};
    zwlr_layer_surface_v1_add_listener(m_layer, &listener, this);
    zwlr_layer_surface_v1_set_anchor(m_layer, allEdges);
    // -1: over the whole output, bars and panels included, moving nobody's exclusive zone.
    zwlr_layer_surface_v1_set_exclusive_zone(m_layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(m_layer, 0);
    // Reset so that, after the round trip, the flag tells whether this showing received a
    // configure with a size.
    m_configured = false;
    // This first commit carries no buffer; it asks the compositor for the configure.
    wl_surface_commit(m_surface);
    // The size comes with the first configure; the scene is sized from it before the play adds
    // its burst.
    if (!m_display.roundtrip() || !m_layer || !m_configured) {
        hide();
        return false;
    }
    // The first frame damages the whole surface, even when the scene has drawn nothing yet.
    draw(true);
    startFrameClock();
    return true;
}

void LayerOverlay::hide() {
    // The pacer is left running: frame() keeps advancing the scene, without drawing, until it goes
    // idle.
    destroySurface();
    dropBuffers();
    m_lastBounds = QRect();
    // Like the X11 overlay: the rasterised images go with the showing.
    m_renderer.releaseImages();
}

// Flushed at once so that the compositor drops the surface now, not at the next flush.
void LayerOverlay::destroySurface() {
    if (m_layer)
        zwlr_layer_surface_v1_destroy(m_layer);
    if (m_surface)
        wl_surface_destroy(m_surface);
    m_layer = nullptr;
    m_surface = nullptr;
    m_configured = false;
    m_display.flush();
}

// Runs inside event dispatch. The ack comes first, whatever the size.
void LayerOverlay::configure(void *data, zwlr_layer_surface_v1 *layer, quint32 serial, quint32 width,
                             quint32 height) {
    auto *self = static_cast<LayerOverlay *>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    const QSize size(static_cast<int>(width), static_cast<int>(height));
    // An empty size leaves the overlay unconfigured and the buffers as they are.
    if (size.isEmpty())
        return;
    self->m_configured = true;
    if (size == self->m_size && self->m_buffers[0].buffer)
        return;
    self->m_size = size;
    // The buffers are dropped so that the next draw allocates them at the new size.
    self->dropBuffers();
    if (self->m_scene)
        self->m_scene->setSize(QSizeF(size));
    // A later resize (the output's mode or scale changed) redraws at once.
    if (self->m_surface && self->m_frameCount > 0)
        QMetaObject::invokeMethod(
            self, [self] { self->draw(true); }, Qt::QueuedConnection);
}

void LayerOverlay::closed(void *data, zwlr_layer_surface_v1 *) {
    // The compositor took the surface away (its output went): it is not shown any more.
    auto *self = static_cast<LayerOverlay *>(data);
    // Queued, so the surface is not destroyed from within its own listener callback.
    QMetaObject::invokeMethod(
        self, [self] { self->hide(); }, Qt::QueuedConnection);
}

void LayerOverlay::released(void *data, wl_buffer *) {
    // The data pointer is the Buffer itself. The compositor is done reading it, so draw() may
    // paint into it again.
    static_cast<Buffer *>(data)->busy = false;
}

bool LayerOverlay::makeBuffers() {
    // At 1920 × 1080 and scale 2, the buffer is 3840 × 2160 pixels, the stride is 15,360 bytes and
    // the size is 33,177,600 bytes.
    const QSize pixels = m_size * m_scale;
    const int stride = pixels.width() * 4;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(pixels.height());
    for (Buffer &buffer : m_buffers) {
        const int fd = memfd_create("plimzet-overlay", MFD_CLOEXEC);
        // A failure can leave the earlier buffer made; draw() then drops both.
        if (fd < 0)
            return false;
        if (ftruncate(fd, static_cast<off_t>(bytes)) < 0) {
            close(fd);
            return false;
        }
        void *data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) {
            close(fd);
            return false;
        }
        wl_shm_pool *pool = wl_shm_create_pool(m_display.shm(), fd, static_cast<int32_t>(bytes));
        buffer.buffer = wl_shm_pool_create_buffer(pool, 0, pixels.width(), pixels.height(), stride,
                                                  WL_SHM_FORMAT_ARGB8888);
        // The wl_buffer keeps the memory after the pool and descriptor go, and the mapping stays
        // valid after close.
        wl_shm_pool_destroy(pool);
        close(fd);
        static const wl_buffer_listener listener = {&LayerOverlay::released};
        // The Buffer's address is stable because it lives in the fixed array.
        wl_buffer_add_listener(buffer.buffer, &listener, &buffer);
        buffer.data = static_cast<uchar *>(data);
        buffer.bytes = bytes;
        // ARGB8888 is little-endian 32-bit ARGB with premultiplied alpha: QImage's own layout.
        buffer.image =
            QImage(buffer.data, pixels.width(), pixels.height(), stride, QImage::Format_ARGB32_Premultiplied);
        buffer.image.setDevicePixelRatio(m_scale);
        // A new memfd reads as zeros: already transparent, with nothing to clear.
        buffer.drawn = QRect();
        buffer.busy = false;
    }
    return true;
}

void LayerOverlay::dropBuffers() {
    for (Buffer &buffer : m_buffers) {
        // The image wraps the mapped memory, so it is released before the unmap.
        buffer.image = QImage();
        if (buffer.buffer)
            wl_buffer_destroy(buffer.buffer);
        if (buffer.data)
            munmap(buffer.data, buffer.bytes);
        // Back to the default state: no pixels, not busy, nothing drawn.
        buffer = Buffer();
    }
}

void LayerOverlay::startFrameClock() {
    if (m_scene && m_scene->needsFrames())
        m_pacer.start();
}

// Advances the scene on every tick, mapped or not. It draws only on a configured surface.
void LayerOverlay::frame() {
    if (!m_scene)
        return;
    const double now = steadySeconds();
    ++m_frameCount;
    const bool more = m_scene->advanceFrame(now);
    if (m_layer && m_configured)
        draw(false);
    if (!more) {
        if (m_scene->children().empty())
            m_renderer.releaseImages();
        return;
    }
    const auto *output = describedOutput();
    // Refresh comes in millihertz: 59951 gives 59.951 Hz. An undescribed output falls back to 60
    // Hz.
    m_pacer.next(now, (output ? output->refreshMilliHz : 60000) / 1000.0);
}

void LayerOverlay::draw(bool whole) {
    if (!m_surface || !m_configured || m_size.isEmpty())
        return;
    // Buffers are created lazily, after each resize or showing.
    if (!m_buffers[0].buffer && !makeBuffers()) {
        dropBuffers();
        return;
    }
    const auto free =
        std::find_if(m_buffers.begin(), m_buffers.end(), [](const Buffer &b) { return !b.busy; });
    // Nothing is committed, and the scene's state was already advanced.
    if (free == m_buffers.end())
        return; // the compositor still reads both; the next frame catches up
    Buffer &buffer = *free;
    const QRect bounds = m_scene ? m_renderer.prepare(*m_scene, m_scale) : QRect();
    const QRect surface(QPoint(), m_size);
    // The buffer holds the frame it last drew (transparent everywhere else): repaint what that
    // covered and what this one covers, even when the whole surface is sent.
    const QRect repaint = (bounds | buffer.drawn) & surface;
    // The repaint covers this buffer's stale pixels, while the damage covers what the compositor
    // showed last. Example: sprites at A in buffer 0, then B in buffer 1, then C in buffer 0
    // again. Buffer 0 repaints C ∪ A, and the damage is C ∪ B.
    const QRect damage = whole ? surface : (bounds | m_lastBounds) & surface;
    if (!repaint.isEmpty()) {
        QPainter painter(&buffer.image);
        painter.setClipRect(repaint);
        // Source mode is needed to write transparent pixels; with source-over, a transparent fill
        // would change nothing.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(repaint, Qt::transparent);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (m_scene)
            m_renderer.paint(painter);
    }
    buffer.drawn = bounds;
    m_lastBounds = bounds;
    // Nothing was drawn, now or last frame, so nothing is committed and the buffer stays free.
    if (damage.isEmpty() && !whole)
        return;
    wl_surface_attach(m_surface, buffer.buffer, 0, 0);
    wl_surface_damage(m_surface, damage.x(), damage.y(), damage.width(), damage.height());
    wl_surface_commit(m_surface);
    // Stays busy until the compositor's release event.
    buffer.busy = true;
    ++m_framesDrawn;
    m_display.flush();
}

} // namespace plimzet
