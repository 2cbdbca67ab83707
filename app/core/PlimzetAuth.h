#pragma once

#include "core/AppleSignIn.h"
#include "core/OnboardingSeed.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

namespace supabase {
struct User;
}

namespace plimzet {

// Stateless sign-in helpers. Only signInWithApple() talks to the backend (and raises what the
// auth service raised); everything else is pure and never fails.
namespace PlimzetAuth {

// `length` characters from "0-9A-Za-z-._", each the system random byte modulo 65; empty for a
// length of zero or less.
QString makeNonce(int length);

// The SHA-256 digest of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
QString sha256(const QString &text);

// Signs in with an Apple identity token and the raw nonce whose hash the token carries.
QCoro::Task<void> signInWithApple(QString idToken, QString nonce);

// What the onboarding screen starts from: the signed-in user's name and picture from their
// metadata, falling back to the e-mail address's local part.
OnboardingSeed onboardingSeed();
OnboardingSeed onboardingSeed(const std::optional<supabase::User> &user);

// Whether an account's address is a private relay address of Sign in with Apple: trimmed of
// horizontal white space and lowercased, it ends with the relay domain.
bool isRelayEmail(const std::optional<QString> &email);

// Fills an Apple ID request: scopes e-mail and full name, the SHA-256 of the raw nonce.
void fillAppleRequest(AppleIdRequest &request, const QString &rawNonce);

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
