#pragma once

#include <QString>
#include <exception>

namespace plimzet {

// The user-readable message of a failure, as screens and the app state show it: a PlimzetError's
// message exactly, the client library's own message for its errors, what() for anything else.
QString errorMessage(const std::exception &error);

// Whether a failure says the backend could not be reached or is down for now (no connection, a
// name that does not resolve, a time-out, an answer of 500 or above): worth trying again later,
// and no verdict on the session or the request.
bool isOutage(const std::exception &error);

// Whether a failure says the server no longer takes the session's token (401 or 403: the
// session was ended elsewhere, the account deleted).
bool isRefusedSession(const std::exception &error);

} // namespace plimzet
