/*
 * Defines the auth and realtime logging categories declared in the header.
 */
#include "supabase/Logging.h"

namespace supabase {

Q_LOGGING_CATEGORY(lcAuth, "supabase.auth")
Q_LOGGING_CATEGORY(lcRealtime, "supabase.realtime")

} // namespace supabase
