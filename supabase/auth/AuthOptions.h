#pragma once

#include "supabase/auth/SessionStorage.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>

namespace supabase {

struct AuthOptions {
    // Default redirect address of the browser sign-in (getOAuthSignInUrl).
    QUrl redirectTo;
    // Key of the stored session; empty means "sb-<first label of the host>-auth-token".
    QString storageKey;
    // Where the session lives between runs; null means KeychainSessionStorage.
    std::shared_ptr<SessionStorage> storage;
    bool persistSession = true;
    bool autoRefreshToken = true;
    // How long a browser sign-in begun with beginOAuthAttempt() may take to come back: the time
    // the server gives the person on its sign-in page; later its code is refused here.
    std::chrono::milliseconds oauthAttemptLifetime{std::chrono::minutes(10)};
};

} // namespace supabase
