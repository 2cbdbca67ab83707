/*
 * Builds the fixed-message fetch error, keeping the transport's text as detail.
 */
#include "supabase/functions/FunctionsFetchError.h"

namespace supabase {

FunctionsFetchError::FunctionsFetchError(QString detail)
    : Error(QStringLiteral("Failed to send a request to the Edge Function")), m_detail(std::move(detail)) {}

} // namespace supabase
