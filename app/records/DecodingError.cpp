/*
 * Converts the message to std::string so that what() returns it.
 */
#include "records/DecodingError.h"

namespace plimzet {

DecodingError::DecodingError(const QString &message) : std::runtime_error(message.toStdString()) {}

} // namespace plimzet
