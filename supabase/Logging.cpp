#include "supabase/Logging.h"

namespace supabase {

Q_LOGGING_CATEGORY(lcAuth, "supabase.auth", QtInfoMsg)
Q_LOGGING_CATEGORY(lcRealtime, "supabase.realtime", QtInfoMsg)

} // namespace supabase
