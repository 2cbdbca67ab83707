#include "PgError.h"

PgError::PgError(QByteArray sqlState, QString message, QString detail, QString hint)
    : std::runtime_error(message.toStdString()), sqlState(std::move(sqlState)), message(std::move(message)),
      detail(std::move(detail)), hint(std::move(hint)) {}
