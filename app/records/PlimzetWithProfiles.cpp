/*
 * Reads and writes a plimzet row that may embed the sender's and the recipient's public profiles.
 * The six core fields are handled as in Plimzet. Each profile is decoded through optionalRecord
 * and written only when present. The two variant getters hand each profile to QML as a
 * PublicProfile gadget, or as null when absent.
 */
#include "records/PlimzetWithProfiles.h"

#include "records/JsonFields.h"
#include "records/OptionalVariant.h"

namespace plimzet {

PlimzetWithProfiles PlimzetWithProfiles::fromJson(const QJsonObject &object) {
    using namespace JsonFields;
    return {
        .id = requiredString(object, QStringLiteral("id")),
        .from_user = requiredString(object, QStringLiteral("from_user")),
        .to_user = requiredString(object, QStringLiteral("to_user")),
        .emoji = requiredString(object, QStringLiteral("emoji")),
        .settings = PlimzetSettings::fromJson(requiredObject(object, QStringLiteral("settings"))),
        .created_at = requiredString(object, QStringLiteral("created_at")),
        .from_profile = optionalRecord<PublicProfile>(object, QStringLiteral("from_profile")),
        .to_profile = optionalRecord<PublicProfile>(object, QStringLiteral("to_profile")),
    };
}

QJsonObject PlimzetWithProfiles::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("from_user"), from_user},
                       {QStringLiteral("to_user"), to_user},
                       {QStringLiteral("emoji"), emoji},
                       {QStringLiteral("settings"), settings.toJson()},
                       {QStringLiteral("created_at"), created_at}};
    // An absent profile leaves its key out instead of writing null, so a row without embedded
    // profiles produces the same keys as Plimzet::toJson.
    if (from_profile)
        object.insert(QStringLiteral("from_profile"), from_profile->toJson());
    if (to_profile)
        object.insert(QStringLiteral("to_profile"), to_profile->toJson());
    return object;
}

// Goes through optionalVariant so that QML sees null rather than an empty PublicProfile.
QVariant PlimzetWithProfiles::fromProfileVariant() const {
    return optionalVariant(from_profile);
}
QVariant PlimzetWithProfiles::toProfileVariant() const {
    return optionalVariant(to_profile);
}

} // namespace plimzet
