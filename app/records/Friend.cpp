/*
 * Converts a friend between its JSON row and the struct. fromJson reads each key through
 * JsonFields, so a missing required key or a wrong type throws DecodingError. toJson writes the
 * same keys back, and platforms travel as raw strings in both directions.
 */
#include "records/Friend.h"

#include "records/JsonFields.h"

#include <QJsonArray>

namespace plimzet {

Friend Friend::fromJson(const QJsonObject &object) {
    using namespace JsonFields;
    QList<ClientPlatform> platforms;
    // The key is required, but an empty array is accepted and gives an empty list; one element
    // that enumFromJson rejects fails the whole friend.
    for (const QJsonValue &platform : requiredArray(object, QStringLiteral("platforms")))
        platforms.append(enumFromJson<ClientPlatform>(platform));
    return {
        .id = requiredString(object, QStringLiteral("id")),
        .handle = requiredString(object, QStringLiteral("handle")),
        .display_name = requiredString(object, QStringLiteral("display_name")),
        .avatar_url = optionalString(object, QStringLiteral("avatar_url")),
        .created_at = requiredString(object, QStringLiteral("created_at")),
        .friended_at = requiredString(object, QStringLiteral("friended_at")),
        .online = requiredBool(object, QStringLiteral("online")),
        .platforms = platforms,
    };
}

QJsonObject Friend::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("handle"), handle},
                       {QStringLiteral("display_name"), display_name},
                       {QStringLiteral("created_at"), created_at},
                       {QStringLiteral("friended_at"), friended_at},
                       {QStringLiteral("online"), online},
                       {QStringLiteral("platforms"), QJsonArray::fromStringList(platformsRaw())}};
    // An absent avatar leaves the key out instead of writing null; fromJson reads either one as
    // absent.
    JsonFields::insertOptional(object, QStringLiteral("avatar_url"), avatar_url);
    return object;
}

// Maps each platform to its raw string in list order, for both toJson and the platforms property.
QStringList Friend::platformsRaw() const {
    QStringList raw;
    for (ClientPlatform platform : platforms)
        raw.append(rawValue(platform));
    return raw;
}

} // namespace plimzet
