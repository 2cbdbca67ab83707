/*
 * Builds the relay error with a fixed message, keeping status and raw body.
 */
#include "supabase/functions/FunctionsRelayError.h"

namespace supabase {

FunctionsRelayError::FunctionsRelayError(int status, QByteArray body)
    : Error(QStringLiteral("Relay Error invoking the Edge Function")), m_status(status),
      m_body(std::move(body)) {}

} // namespace supabase
