/*
 * Turns any caught exception into the text a screen shows, and sorts client-library failures into
 * outages and refused sessions. Each function tests concrete types with dynamic_cast, so a type
 * not named here falls to the last branch: what() for the message, false for both questions.
 */
#include "backend/ErrorMessage.h"

#include "records/PlimzetError.h"
#include "supabase/Error.h"
#include "supabase/NetworkError.h"
#include "supabase/auth/AuthError.h"
#include "supabase/functions/FunctionsFetchError.h"
#include "supabase/functions/FunctionsHttpError.h"
#include "supabase/postgrest/PostgrestError.h"

namespace plimzet {

QString errorMessage(const std::exception &error) {
    // PlimzetError is tested before the library's base error, so the app's own wording wins
    // whenever it is thrown.
    if (const auto *own = dynamic_cast<const PlimzetError *>(&error))
        return own->message();
    if (const auto *client = dynamic_cast<const supabase::Error *>(&error))
        return client->message();
    return QString::fromUtf8(error.what());
}

bool isOutage(const std::exception &error) {
    // Transport failures count as outages whatever happened. The three HTTP-bearing errors count
    // only from status 500 up: a PostgrestError with 503 gives true, one with 404 gives false.
    if (dynamic_cast<const supabase::NetworkError *>(&error) ||
        dynamic_cast<const supabase::FunctionsFetchError *>(&error))
        return true;
    if (const auto *rest = dynamic_cast<const supabase::PostgrestError *>(&error))
        return rest->status() >= 500;
    if (const auto *auth = dynamic_cast<const supabase::AuthError *>(&error))
        return auth->status() >= 500;
    if (const auto *function = dynamic_cast<const supabase::FunctionsHttpError *>(&error))
        return function->status() >= 500;
    return false;
}

bool isRefusedSession(const std::exception &error) {
    // Only exactly 401 or 403 count; for example 400 or 500 gives false. NetworkError and
    // FunctionsFetchError carry no status and are never a refusal.
    const auto refusal = [](int status) { return status == 401 || status == 403; };
    if (const auto *rest = dynamic_cast<const supabase::PostgrestError *>(&error))
        return refusal(rest->status());
    if (const auto *auth = dynamic_cast<const supabase::AuthError *>(&error))
        return refusal(auth->status());
    if (const auto *function = dynamic_cast<const supabase::FunctionsHttpError *>(&error))
        return refusal(function->status());
    return false;
}

} // namespace plimzet
