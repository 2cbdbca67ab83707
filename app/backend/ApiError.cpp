/*
 * Reads an API error's "code" and "message" as optional strings from a JSON object.
 */
#include "ApiError.h"

#include "JsonFields.h"

ApiError ApiError::fromJson(const QJsonObject &object) {
    return {
        .code = JsonFields::optionalString(object, QStringLiteral("code")),
        .message = JsonFields::optionalString(object, QStringLiteral("message")),
    };
}
