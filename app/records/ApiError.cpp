/*
 * Decodes an edge function's error body; an empty object yields two absent fields, while a
 * non-string value throws.
 */
#include "records/ApiError.h"

#include "records/JsonFields.h"

namespace plimzet {

ApiError ApiError::fromJson(const QJsonObject &object) {
    return {
        .code = JsonFields::optionalString(object, QStringLiteral("code")),
        .message = JsonFields::optionalString(object, QStringLiteral("message")),
    };
}

} // namespace plimzet
