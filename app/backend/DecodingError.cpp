/*
 * Builds the decoding failure with the message's UTF-8 bytes as what().
 */
#include "DecodingError.h"

DecodingError::DecodingError(const QString &message) : std::runtime_error(message.toStdString()) {}
