#pragma once

#include "overlay/OverlayWindow.h"
#include "overlay/PlimzetScene.h"
#include "overlay/wayland/LayerOverlay.h"

#include <memory>

class QScreen;

namespace plimzet {

// One display's overlay: the scene it shows and what presents it, either an X11 window (which is
// also the view of the scene) or, where the Wayland compositor offers layer surfaces, one of
// those; the other is null.
struct Overlay {
    std::unique_ptr<PlimzetScene> scene;
    std::unique_ptr<OverlayWindow> window;
    std::unique_ptr<LayerOverlay> layer;
    QScreen *screen = nullptr; // the Qt screen the window was made for, compared only, never used
};

} // namespace plimzet
