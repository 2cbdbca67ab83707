#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

namespace plimzet {

// The Apple ID authorization request as a system sign-in sheet would send it: the requested scopes
// and the hashed nonce, and the sheet's outcome. On this desktop there is no such sheet: the Apple
// button signs in through the browser as Google does (AppState::signInWithApple).
struct AppleIdRequest {
    QStringList requestedScopes;
    QString nonce;
};

// A completed authorization: the identity token when the credential carried one.
struct AppleAuthorization {
    bool hasAppleIdCredential = true;
    std::optional<QByteArray> identityToken;
};

// A failed or dismissed request. Code 1001 is the person dismissing the sheet.
struct AppleAuthorizationError {
    static constexpr int canceledCode = 1001;
    int code = 0;
    QString message;
};

using AppleCompletion = std::variant<AppleAuthorization, AppleAuthorizationError>;

} // namespace plimzet
