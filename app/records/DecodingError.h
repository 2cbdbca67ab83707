#pragma once

#include <QString>
#include <stdexcept>

namespace plimzet {

// Raised when a JSON value does not have the shape a record or enumeration expects:
// a required key missing or null, a value of the wrong type, an unknown raw string.
class DecodingError : public std::runtime_error {
public:
    explicit DecodingError(const QString &message);
};

} // namespace plimzet
