/*
 * Turns the decoded response body into a row array, whatever JSON shape the server sent.
 */
#include "supabase/postgrest/PostgrestResponse.h"

namespace supabase {

QJsonArray PostgrestResponse::rows() const {
    if (data.isArray()) {
        return data.toArray();
    }
    if (data.isObject()) {
        return QJsonArray{data};
    }
    return {};
}

} // namespace supabase
