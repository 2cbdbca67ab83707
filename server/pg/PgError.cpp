/*
 * Constructs the error with the message as the exception text, so what() returns the server's
 * primary message.
 */
#include "PgError.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

PgError::PgError(QByteArray state, QString text, QString detailText, QString hintText)
    : std::runtime_error(text.toStdString()), sqlState(std::move(state)), message(std::move(text)),
      detail(std::move(detailText)), hint(std::move(hintText)) {}

} // namespace plimzet::server
