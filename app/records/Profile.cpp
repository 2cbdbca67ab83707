/*
 * Converts the signed-in user's profile row to and from JSON. avatar_url is the only optional
 * field: it is read by optionalString and written by insertOptional. The other five fields are
 * required strings and are always written.
 */
#include "records/Profile.h"

#include "records/JsonFields.h"

namespace plimzet {

Profile Profile::fromJson(const QJsonObject &object) {
    using namespace JsonFields;
    return {
        .id = requiredString(object, QStringLiteral("id")),
        .email = requiredString(object, QStringLiteral("email")),
        .handle = requiredString(object, QStringLiteral("handle")),
        .display_name = requiredString(object, QStringLiteral("display_name")),
        .avatar_url = optionalString(object, QStringLiteral("avatar_url")),
        .created_at = requiredString(object, QStringLiteral("created_at")),
    };
}

QJsonObject Profile::toJson() const {
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("email"), email},
                       {QStringLiteral("handle"), handle},
                       {QStringLiteral("display_name"), display_name},
                       {QStringLiteral("created_at"), created_at}};
    // The avatar goes through a helper instead of the initializer list because a
    // std::optional<QString> cannot be turned into a QJsonValue directly.
    JsonFields::insertOptional(object, QStringLiteral("avatar_url"), avatar_url);
    return object;
}

} // namespace plimzet
