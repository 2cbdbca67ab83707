/*
 * Converts one plimzet between its JSON object and the struct. fromJson reads the five strings
 * through the JsonFields helpers and passes the nested settings object to
 * PlimzetSettings::fromJson. toJson writes the same six keys back, with the settings written by
 * PlimzetSettings::toJson.
 */
#include "records/Plimzet.h"

#include "records/JsonFields.h"

namespace plimzet {

Plimzet Plimzet::fromJson(const QJsonObject &object) {
    using namespace JsonFields;
    return {
        .id = requiredString(object, QStringLiteral("id")),
        .from_user = requiredString(object, QStringLiteral("from_user")),
        .to_user = requiredString(object, QStringLiteral("to_user")),
        .emoji = requiredString(object, QStringLiteral("emoji")),
        .settings = PlimzetSettings::fromJson(requiredObject(object, QStringLiteral("settings"))),
        .created_at = requiredString(object, QStringLiteral("created_at")),
    };
}

// Every key is always written because no field here is optional, unlike in PlimzetWithProfiles.
QJsonObject Plimzet::toJson() const {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("from_user"), from_user},
            {QStringLiteral("to_user"), to_user},
            {QStringLiteral("emoji"), emoji},
            {QStringLiteral("settings"), settings.toJson()},
            {QStringLiteral("created_at"), created_at}};
}

} // namespace plimzet
