#pragma once

#include "records/PlimzetEnums.h"

#include <QJsonObject>
#include <QObject>

namespace plimzet {

// The settings last used on the send screen; unlike PlimzetSettings, the style is required.
struct SavedSendSettings {
    Q_GADGET
    Q_PROPERTY(QString intensity READ intensityRaw)
    Q_PROPERTY(QString duration READ durationRaw)
    Q_PROPERTY(QString style READ styleRaw)

public:
    PlimzetIntensity intensity{};
    PlimzetDuration duration{};
    PlimzetStyle style{};

    static SavedSendSettings fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    QString intensityRaw() const { return rawValue(intensity); }
    QString durationRaw() const { return rawValue(duration); }
    QString styleRaw() const { return rawValue(style); }

    bool operator==(const SavedSendSettings &) const = default;
};

} // namespace plimzet
