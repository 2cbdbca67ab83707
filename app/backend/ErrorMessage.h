#pragma once

#include <QString>
#include <exception>

namespace plimzet {

// The user-readable message of a failure, as screens and the app state show it: a PlimzetError's
// message exactly, the client library's own message for its errors, what() for anything else.
QString errorMessage(const std::exception &error);

} // namespace plimzet
