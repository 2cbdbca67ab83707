#pragma once

#include "supabase/auth/SessionStorage.h"

#include <QString>
#include <QUrl>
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
};

} // namespace supabase
