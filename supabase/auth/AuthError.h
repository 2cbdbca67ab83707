#pragma once

#include "supabase/Error.h"

#include <QByteArray>
#include <QString>

namespace supabase {

// A failure reported by the auth server (or found in a redirect address). message() is the
// server's text; code() its error code ("refresh_token_not_found", "bad_code_verifier", …, or the
// OAuth "error" string for the {"error","error_description"} shape); status() the HTTP status
// (0 when the error did not come from an HTTP answer). oauthError() is the OAuth-style "error"
// parameter of a redirect address ("access_denied", "server_error", …), empty otherwise.
class AuthError : public Error {
public:
    AuthError(QString message, QString code = {}, int status = 0, QString oauthError = {});

    const QString &code() const noexcept { return m_code; }
    int status() const noexcept { return m_status; }
    const QString &oauthError() const noexcept { return m_oauthError; }

    // A refusal of a refresh token itself: the token or its session is gone on the server, so
    // the session cannot be renewed. Rate limits, server failures and anything else are not.
    bool refusesRefreshToken() const;

    // Decodes either error shape of GoTrue ({"code","message"} / {"error_code","msg"} /
    // {"error","error_description"}); falls back to the body text.
    static AuthError fromResponse(int status, const QByteArray &body, bool apiVersioned);
    // "Auth session missing!" (session_missing): an operation that needs a session found none.
    static AuthError sessionMissing();

private:
    QString m_code;
    int m_status;
    QString m_oauthError;
};

} // namespace supabase
