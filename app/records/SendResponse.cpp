/*
 * Decodes the answer to a send by reading only id and created_at, so any other keys in the object
 * are ignored.
 */
#include "records/SendResponse.h"

#include "records/JsonFields.h"

namespace plimzet {

SendResponse SendResponse::fromJson(const QJsonObject &object) {
    return {
        .id = JsonFields::requiredString(object, QStringLiteral("id")),
        .created_at = JsonFields::requiredString(object, QStringLiteral("created_at")),
    };
}

} // namespace plimzet
