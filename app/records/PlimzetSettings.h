#pragma once

#include "records/PlimzetEnums.h"

#include <QJsonObject>
#include <QObject>
#include <optional>

namespace plimzet {

// How a burst is played. An absent style stands for the default motion (played as rain).
struct PlimzetSettings {
    Q_GADGET
    Q_PROPERTY(QString intensity READ intensityRaw)
    Q_PROPERTY(QString duration READ durationRaw)
    Q_PROPERTY(QString style READ styleRaw)

public:
    PlimzetIntensity intensity{};
    PlimzetDuration duration{};
    std::optional<PlimzetStyle> style;

    static PlimzetSettings fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    QString intensityRaw() const { return rawValue(intensity); }
    QString durationRaw() const { return rawValue(duration); }
    // The raw style, or the empty string when none is set.
    QString styleRaw() const { return style ? rawValue(*style) : QString(); }

    bool operator==(const PlimzetSettings &) const = default;
};

} // namespace plimzet
