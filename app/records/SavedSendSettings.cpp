/*
 * Converts the saved send-screen settings to and from JSON. All three enums are read with
 * requiredEnum, unlike PlimzetSettings, where style is optional. toJson always writes all three
 * raw strings.
 */
#include "records/SavedSendSettings.h"

#include "records/JsonFields.h"

namespace plimzet {

SavedSendSettings SavedSendSettings::fromJson(const QJsonObject &object) {
    using namespace JsonFields;
    return {
        .intensity = requiredEnum<PlimzetIntensity>(object, QStringLiteral("intensity")),
        .duration = requiredEnum<PlimzetDuration>(object, QStringLiteral("duration")),
        .style = requiredEnum<PlimzetStyle>(object, QStringLiteral("style")),
    };
}

QJsonObject SavedSendSettings::toJson() const {
    return {{QStringLiteral("intensity"), rawValue(intensity)},
            {QStringLiteral("duration"), rawValue(duration)},
            {QStringLiteral("style"), rawValue(style)}};
}

} // namespace plimzet
