#pragma once

#include "records/PlimzetEnums.h"

#include <QString>
#include <functional>
#include <optional>

namespace plimzet {

// One burst as the app asks the overlays to play it.
struct ConfettiRequest {
    QString emoji;
    PlimzetIntensity intensity;
    PlimzetDuration duration;
    PlimzetStyle style;
    std::optional<QString> fromName;

    bool operator==(const ConfettiRequest &) const = default;
};

using ConfettiSink = std::function<void(const ConfettiRequest &)>;

} // namespace plimzet
