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

// The backend's Apple sign-in page for `request`, returning to "plimzet://apple-callback".
QUrl appleSignInPage(const AppleIdRequest &request);

} // namespace PlimzetAuth

} // namespace plimzet
