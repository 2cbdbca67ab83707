#pragma once

#include "overlay/OverlayWindow.h"
#include "overlay/PlimzetScene.h"

#include <memory>

namespace plimzet {

// One display's overlay: its window (which is also the view that presents the scene) and the
// scene it shows.
struct Overlay {
    std::unique_ptr<PlimzetScene> scene;
    std::unique_ptr<OverlayWindow> window;
};

} // namespace plimzet
