#include "PlimzetError.h"

PlimzetError::PlimzetError(const QString &message, const std::optional<QString> &code)
    : std::runtime_error(message.toStdString()), m_code(code) {}
