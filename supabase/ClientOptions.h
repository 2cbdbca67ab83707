#pragma once

#include "supabase/auth/AuthOptions.h"
#include "supabase/http/HttpHeaders.h"
#include "supabase/realtime/RealtimeOptions.h"

#include <QString>
#include <chrono>

namespace supabase {

struct ClientOptions {
    AuthOptions auth;
    RealtimeOptions realtime;
    // Database schema of the REST requests.
    QString schema = QStringLiteral("public");
    // Timeout of every HTTP request.
    std::chrono::milliseconds timeout{30000};
    // Extra headers sent with every HTTP request.
    HttpHeaders headers;
};

} // namespace supabase
