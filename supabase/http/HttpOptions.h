#pragma once

#include "supabase/http/HttpHeaders.h"

#include <chrono>

namespace supabase {

struct HttpOptions {
    // A request that transfers nothing for this long is aborted with NetworkError.
    std::chrono::milliseconds timeout{30000};
    // Extra headers sent with every request (a request's own header of the same name wins).
    HttpHeaders headers;
    // Without an access token, send the API key as the Bearer token. Edge functions turn
    // this off for the new non-JWT keys (sb_publishable_…, sb_secret_…).
    bool apiKeyAsBearer = true;
};

} // namespace supabase
