/*
 * Picks a failure's message: first an edge function's own error from the HTTP body, then a
 * supabase::Error's message, then what(). A body that does not parse falls through.
 */
#include "ErrorText.h"

#include "backend/EdgeError.h"
#include "supabase/Error.h"
#include "supabase/functions/FunctionsHttpError.h"

QString errorText(const std::exception &error) {
    if (const auto *http = dynamic_cast<const supabase::FunctionsHttpError *>(&error)) {
        if (const std::optional<plimzet::PlimzetError> edge = plimzet::edgeErrorFromBody(http->body()))
            return edge->message();
    }
    if (const auto *own = dynamic_cast<const supabase::Error *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}
