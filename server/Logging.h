#pragma once

#include <QLoggingCategory>

namespace plimzet::server {

// One logging category per module of the server ("plimzet.server.<module>"), so that a module's
// messages can be told apart and switched on or off with QT_LOGGING_RULES. Start-up lines that
// scripts read (the address, the keys) are printed on stdout by main, not logged.
Q_DECLARE_LOGGING_CATEGORY(lcServer)
Q_DECLARE_LOGGING_CATEGORY(lcHttp)
Q_DECLARE_LOGGING_CATEGORY(lcPg)
Q_DECLARE_LOGGING_CATEGORY(lcCluster)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcRest)
Q_DECLARE_LOGGING_CATEGORY(lcFunctions)
Q_DECLARE_LOGGING_CATEGORY(lcRealtime)
Q_DECLARE_LOGGING_CATEGORY(lcAccess) // one line per request, see metrics/AccessLog.h

} // namespace plimzet::server
