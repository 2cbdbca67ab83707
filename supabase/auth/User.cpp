/*
 * Decodes a GoTrue user object into typed fields and keeps the whole object in raw. toJson hands
 * back that raw object, so keys without a field of their own survive a round trip.
 */
#include "supabase/auth/User.h"

#include "supabase/DecodingError.h"

namespace supabase {
namespace {

// An empty string counts as absent, the same as a missing or non-string value.
std::optional<QString> nonEmpty(const QJsonValue &value) {
    if (value.isString() && !value.toString().isEmpty()) {
        return value.toString();
    }
    return std::nullopt;
}

} // namespace

User User::fromJson(const QJsonObject &json) {
    const QJsonValue id = json.value(QLatin1String("id"));
    // An empty id is refused just like a missing one.
    if (!id.isString() || id.toString().isEmpty()) {
        throw DecodingError(QStringLiteral("User without an \"id\""));
    }
    User user;
    user.id = id.toString();
    user.aud = json.value(QLatin1String("aud")).toString();
    user.role = json.value(QLatin1String("role")).toString();
    user.email = nonEmpty(json.value(QLatin1String("email")));
    user.phone = nonEmpty(json.value(QLatin1String("phone")));
    // A missing or wrongly typed metadata or identities value becomes an empty object or array
    // rather than an error.
    user.appMetadata = json.value(QLatin1String("app_metadata")).toObject();
    user.userMetadata = json.value(QLatin1String("user_metadata")).toObject();
    user.identities = json.value(QLatin1String("identities")).toArray();
    user.createdAt = json.value(QLatin1String("created_at")).toString();
    user.updatedAt = json.value(QLatin1String("updated_at")).toString();
    user.lastSignInAt = nonEmpty(json.value(QLatin1String("last_sign_in_at")));
    user.emailConfirmedAt = nonEmpty(json.value(QLatin1String("email_confirmed_at")));
    user.isAnonymous = json.value(QLatin1String("is_anonymous")).toBool();
    user.raw = json;
    return user;
}

// Changes made to the typed fields after decoding do not show up here, since only raw is returned.
QJsonObject User::toJson() const {
    return raw;
}

} // namespace supabase
