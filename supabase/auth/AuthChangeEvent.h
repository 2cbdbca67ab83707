#pragma once

#include <QString>

namespace supabase {

enum class AuthChangeEvent {
    InitialSession,
    SignedIn,
    SignedOut,
    TokenRefreshed,
    UserUpdated,
    PasswordRecovery,
    MfaChallengeVerified,
    UserDeleted,
};

// The wire names: "INITIAL_SESSION", "SIGNED_IN", "SIGNED_OUT", "TOKEN_REFRESHED", "USER_UPDATED",
// "PASSWORD_RECOVERY", "MFA_CHALLENGE_VERIFIED", "USER_DELETED".
QString toString(AuthChangeEvent event);

} // namespace supabase
