/*
 * Builds the non-2xx error; status 404 gives a message ending in ": 404".
 */
#include "supabase/functions/FunctionsHttpError.h"

namespace supabase {

FunctionsHttpError::FunctionsHttpError(int status, QByteArray body)
    : Error(QStringLiteral("Edge Function returned a non-2xx status code: ") + QString::number(status)),
      m_status(status), m_body(std::move(body)) {}

} // namespace supabase
