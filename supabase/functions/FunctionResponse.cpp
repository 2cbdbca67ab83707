/*
 * Gives the body of an Edge Function answer as a JSON document, throwing DecodingError instead of
 * returning a partial or null document.
 */
#include "supabase/functions/FunctionResponse.h"

#include "supabase/DecodingError.h"

namespace supabase {

QJsonDocument FunctionResponse::json() const {
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw DecodingError(QStringLiteral("Edge Function answer is not JSON: ") + error.errorString());
    }
    return document;
}

} // namespace supabase
