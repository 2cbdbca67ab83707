/*
 * Maps each AuthChangeEvent to its wire name, for code that sends, logs or compares the event as
 * text.
 */
#include "supabase/auth/AuthChangeEvent.h"

namespace supabase {

QString toString(AuthChangeEvent event) {
    switch (event) {
    case AuthChangeEvent::InitialSession:
        return QStringLiteral("INITIAL_SESSION");
    case AuthChangeEvent::SignedIn:
        return QStringLiteral("SIGNED_IN");
    case AuthChangeEvent::SignedOut:
        return QStringLiteral("SIGNED_OUT");
    case AuthChangeEvent::TokenRefreshed:
        return QStringLiteral("TOKEN_REFRESHED");
    case AuthChangeEvent::UserUpdated:
        return QStringLiteral("USER_UPDATED");
    case AuthChangeEvent::PasswordRecovery:
        return QStringLiteral("PASSWORD_RECOVERY");
    case AuthChangeEvent::MfaChallengeVerified:
        return QStringLiteral("MFA_CHALLENGE_VERIFIED");
    case AuthChangeEvent::UserDeleted:
        return QStringLiteral("USER_DELETED");
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; such a
    // value gets an empty string.
    return {};
}

} // namespace supabase
