/*
 * Stores the message unchanged for message() and passes a UTF-8 copy to runtime_error for what().
 */
#include "records/PlimzetError.h"

namespace plimzet {

PlimzetError::PlimzetError(const QString &message, const std::optional<QString> &code)
    : std::runtime_error(message.toStdString()), m_message(message), m_code(code) {}

} // namespace plimzet
