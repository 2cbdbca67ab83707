#pragma once

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

#include <QString>
#include <stdexcept>

namespace plimzet::server {

// A failure the auth service reports to its caller, in one of the two families the clients know:
// an HTTP error (status, machine code, message) or an OAuth-style error, which is always a 400
// with {"error","error_description"}.
class AuthError : public std::runtime_error {
public:
    enum class Kind { Http, OAuth };

    static AuthError http(int status, const QString &code, const QString &message);
    static AuthError oauth(const QString &error, const QString &description);
    static AuthError validation(const QString &message) { return http(400, "validation_failed", message); }

    // HTTP errors answer {"code","message"} with the X-Supabase-Api-Version and x-sb-error-code
    // headers when the request names API version 2024-01-01 or later, and the legacy
    // {"code":<status>,"error_code","msg"} otherwise.
    HttpResponse toResponse(const HttpRequest &request) const;

    Kind kind;
    int status;
    QString code;    // error code, or the OAuth "error"
    QString message; // message, or the OAuth "error_description"

private:
    AuthError(Kind kind, int status, const QString &code, const QString &message);
};

} // namespace plimzet::server
