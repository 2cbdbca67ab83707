/*
 * Keeps a Wayland connection of its own for the layer overlays. It binds the compositor, shared
 * memory and layer shell once each, and every output of version 2 or later, recording each
 * output's position, current mode, refresh and scale. A socket notifier drives readEvents, and
 * pending requests are flushed whenever Qt's event loop is about to block. Any protocol or socket
 * error marks the connection lost once and emits lost(); flush, roundtrip and readEvents are
 * no-ops from then on.
 */
#include "overlay/wayland/LayerShellDisplay.h"

#include "layer-shell-client.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <wayland-client.h>

namespace plimzet {

namespace {

void outputGeometry(void *data, wl_output *, int32_t x, int32_t y, int32_t, int32_t, int32_t, const char *,
                    const char *, int32_t) {
    static_cast<LayerShellDisplay::Output *>(data)->position = QPoint(x, y);
}

// Only the current mode counts. A refresh of 0 keeps the previous value.
void outputMode(void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t refresh) {
    auto *output = static_cast<LayerShellDisplay::Output *>(data);
    if (!(flags & WL_OUTPUT_MODE_CURRENT))
        return;
    output->modeSize = QSize(width, height);
    if (refresh > 0)
        output->refreshMilliHz = refresh;
}

void outputDone(void *data, wl_output *) {
    auto *output = static_cast<LayerShellDisplay::Output *>(data);
    // Only the first done emits outputsChanged; later mode or scale updates change the record
    // silently.
    const bool first = !output->done;
    output->done = true;
    if (first)
        emit output->owner->outputsChanged();
}

void outputScale(void *data, wl_output *, int32_t factor) {
    // Clamped to at least 1, so dividing a mode size by the scale never divides by zero.
    static_cast<LayerShellDisplay::Output *>(data)->scale = std::max(1, factor);
}

} // namespace

// Null when WAYLAND_DISPLAY is unset or empty, when connecting or a round trip fails, or when a
// required global is missing. The unique_ptr disconnects on every failing path.
std::unique_ptr<LayerShellDisplay> LayerShellDisplay::connect() {
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return nullptr;
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return nullptr;
    std::unique_ptr<LayerShellDisplay> connection(new LayerShellDisplay(display));
    // The first round trip brings the globals, the second the outputs' descriptions.
    if (!connection->roundtrip() || !connection->roundtrip())
        return nullptr;
    if (!connection->m_compositor || !connection->m_shm || !connection->m_layerShell)
        return nullptr;
    return connection;
}

LayerShellDisplay::LayerShellDisplay(wl_display *display) : m_display(display) {
    static const wl_registry_listener listener = {&LayerShellDisplay::global,
                                                  &LayerShellDisplay::globalRemove};
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &listener, this);
    // The socket notifier drives readEvents, which reads and dispatches events in the Qt event
    // loop.
    m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, &LayerShellDisplay::readEvents);
    // Requests made while handling Qt's events go out before the loop sleeps again.
    if (auto *dispatcher = QAbstractEventDispatcher::instance())
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                         &LayerShellDisplay::flush);
}

LayerShellDisplay::~LayerShellDisplay() {
    // The notifier goes first, so nothing reads from the socket during teardown.
    m_notifier.reset();
    for (const auto &output : m_outputs)
        wl_output_destroy(output->output);
    if (m_layerShell)
        zwlr_layer_shell_v1_destroy(m_layerShell);
    if (m_shm)
        wl_shm_destroy(m_shm);
    if (m_compositor)
        wl_compositor_destroy(m_compositor);
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

void LayerShellDisplay::global(void *data, wl_registry *registry, quint32 name, const char *interface,
                               quint32 version) {
    auto *self = static_cast<LayerShellDisplay *>(data);
    // Only the first compositor, shm and layer shell are bound. The compositor version is capped
    // at 4, so a newer server still binds.
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !self->m_compositor) {
        self->m_compositor = static_cast<wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min<quint32>(version, 4)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->m_shm) {
        self->m_shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !self->m_layerShell) {
        self->m_layerShell = static_cast<zwlr_layer_shell_v1 *>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
        static const wl_output_listener listener = {outputGeometry, outputMode, outputDone,
                                                    outputScale,    nullptr,    nullptr};
        auto output = std::make_unique<Output>();
        output->name = name;
        output->owner = self;
        output->output = static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 2));
        wl_output_add_listener(output->output, &listener, output.get());
        self->m_outputs.push_back(std::move(output));
    }
}

// Only outputs are tracked for removal; the removal of any other global is ignored.
void LayerShellDisplay::globalRemove(void *data, wl_registry *, quint32 name) {
    auto *self = static_cast<LayerShellDisplay *>(data);
    auto &outputs = self->m_outputs;
    const auto gone =
        std::find_if(outputs.begin(), outputs.end(), [name](const auto &o) { return o->name == name; });
    if (gone == outputs.end())
        return;
    wl_output_destroy((*gone)->output);
    outputs.erase(gone);
    emit self->outputsChanged();
}

// The pointers stay valid until their output's global is removed.
std::vector<const LayerShellDisplay::Output *> LayerShellDisplay::outputs() const {
    std::vector<const Output *> described;
    for (const auto &output : m_outputs)
        if (output->done && output->modeSize.isValid())
            described.push_back(output.get());
    return described;
}

void LayerShellDisplay::flush() {
    if (m_lost)
        return;
    // A full socket leaves the rest queued for the next flush; only a real error loses it.
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN)
        markLost();
}

// Blocks until the server has handled every request sent so far. It returns false once the
// connection is lost.
bool LayerShellDisplay::roundtrip() {
    if (m_lost)
        return false;
    if (wl_display_roundtrip(m_display) < 0)
        markLost();
    return !m_lost;
}

void LayerShellDisplay::readEvents() {
    if (m_lost)
        return;
    // Whatever another call already read and queued goes first; then what the socket holds.
    while (wl_display_prepare_read(m_display) != 0)
        wl_display_dispatch_pending(m_display);
    pollfd readable = {wl_display_get_fd(m_display), POLLIN, 0};
    // Polling with a zero timeout never blocks the event loop. With no data, the prepared read is
    // cancelled instead.
    if (poll(&readable, 1, 0) > 0) {
        if (wl_display_read_events(m_display) < 0) {
            markLost();
            return;
        }
    } else {
        wl_display_cancel_read(m_display);
    }
    if (wl_display_dispatch_pending(m_display) < 0)
        markLost();
}

void LayerShellDisplay::markLost() {
    if (m_lost)
        return;
    m_lost = true;
    // The notifier is disabled so that a dead socket does not keep waking the event loop.
    m_notifier->setEnabled(false);
    emit lost();
}

} // namespace plimzet
