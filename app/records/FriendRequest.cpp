/*
 * Converts a friend-request row between JSON and the struct, and exposes its optional profiles to
 * the Qt property system as QVariants. Decoding goes through JsonFields, so a missing or null
 * required key, a wrong type, or a status that enumFromJson rejects throws DecodingError. An
 * embedded profile is decoded through PublicProfile::fromJson only when its key is present and not
 * null.
 */
#include "records/FriendRequest.h"

#include "records/JsonFields.h"
#include "records/OptionalVariant.h"

namespace plimzet {

FriendRequest FriendRequest::fromJson(const QJsonObject &object) {
    using namespace JsonFields;
    return {
        .id = requiredString(object, QStringLiteral("id")),
        .from_user = requiredString(object, QStringLiteral("from_user")),
        .to_user = requiredString(object, QStringLiteral("to_user")),
        .status = requiredEnum<FriendRequestStatus>(object, QStringLiteral("status")),
        .created_at = requiredString(object, QStringLiteral("created_at")),
        .responded_at = optionalString(object, QStringLiteral("responded_at")),
        .from_profile = optionalRecord<PublicProfile>(object, QStringLiteral("from_profile")),
        .to_profile = optionalRecord<PublicProfile>(object, QStringLiteral("to_profile")),
    };
}

// Status is written as its raw string, the form requiredEnum reads back. An absent responded_at or
// profile leaves its key out rather than writing null, which fromJson treats the same way.
QJsonObject FriendRequest::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("from_user"), from_user},
                       {QStringLiteral("to_user"), to_user},
                       {QStringLiteral("status"), rawValue(status)},
                       {QStringLiteral("created_at"), created_at}};
    JsonFields::insertOptional(object, QStringLiteral("responded_at"), responded_at);
    if (from_profile)
        object.insert(QStringLiteral("from_profile"), from_profile->toJson());
    if (to_profile)
        object.insert(QStringLiteral("to_profile"), to_profile->toJson());
    return object;
}

QVariant FriendRequest::fromProfileVariant() const {
    return optionalVariant(from_profile);
}
QVariant FriendRequest::toProfileVariant() const {
    return optionalVariant(to_profile);
}

} // namespace plimzet
