/*
 * Converts play settings to and from JSON. Intensity and duration are read as required enums and
 * style as an optional one. When no style is set, toJson leaves the style key out entirely rather
 * than writing null.
 */
#include "records/PlimzetSettings.h"

#include "records/JsonFields.h"

namespace plimzet {

PlimzetSettings PlimzetSettings::fromJson(const QJsonObject &object) {
    using namespace JsonFields;
    return {
        .intensity = requiredEnum<PlimzetIntensity>(object, QStringLiteral("intensity")),
        .duration = requiredEnum<PlimzetDuration>(object, QStringLiteral("duration")),
        .style = optionalEnum<PlimzetStyle>(object, QStringLiteral("style")),
    };
}

QJsonObject PlimzetSettings::toJson() const {
    QJsonObject object{{QStringLiteral("intensity"), rawValue(intensity)},
                       {QStringLiteral("duration"), rawValue(duration)}};
    if (style)
        object.insert(QStringLiteral("style"), rawValue(*style));
    return object;
}

} // namespace plimzet
