#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <variant>

namespace plimzet {

// The Apple ID authorization request as the sign-in button sends it: the requested scopes and
// the hashed nonce. On this desktop the backend's Apple sign-in page in the browser stands in for
// the system sheet; its redirect to "plimzet://apple-callback" is the sheet's outcome.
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

// Reads the page's redirect: "?id_token=…" is an authorization (no token: one without a
// token), "?error=cancelled" the dismissed sheet, any other "?error=…" a failure whose message is
// the error description (or the error code when none is given).
AppleCompletion appleCompletionFromRedirect(const QUrl &url);

} // namespace plimzet
