#pragma once

#include <QLoggingCategory>

namespace supabase {

// One logging category per module of the library, so an application can quiet or enable each on
// its own (QT_LOGGING_RULES="supabase.realtime.debug=true"). The library logs only what it
// otherwise swallows: failures it recovers from on its own.
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcRealtime)

} // namespace supabase
