#pragma once

#include "core/OnboardingSeed.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace supabase {
struct User;
}

namespace plimzet {

// Stateless sign-in helpers; pure, none of them fails.
namespace PlimzetAuth {

// What the onboarding screen starts from: the signed-in user's name and picture from their
// metadata, falling back to the e-mail address's local part.
OnboardingSeed onboardingSeed();
OnboardingSeed onboardingSeed(const std::optional<supabase::User> &user);

// Whether an account's address is a private relay address of Sign in with Apple: trimmed of
// horizontal white space and lowercased, it ends with the relay domain.
bool isRelayEmail(const std::optional<QString> &email);

// What a browser sign-in's redirect address ("plimzet://auth-callback?…") carries. Only the query
// is read for the attempt and the code; an error may be in the query or the fragment (the query
// wins). Tokens of the implicit flow are never read: this app only ever starts code flows.
struct SignInRedirect {
    QString attempt;
    QString code;
    // The OAuth error, its more precise code and the provider's own description; `error` is
    // empty when the address reports none.
    QString error;
    QString errorCode;
    QString errorDescription;

    static SignInRedirect fromUrl(const QUrl &url);
    bool failed() const { return !error.isEmpty() || !errorCode.isEmpty(); }
};

// The app's own sentence for a redirect's error: the person cancelling, the service being
// unavailable, or anything else. The provider's description is never shown (a link can say
// anything); it goes to the log only.
QString redirectErrorMessage(const SignInRedirect &redirect);

} // namespace PlimzetAuth

} // namespace plimzet
