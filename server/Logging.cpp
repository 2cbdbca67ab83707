/*
 * Defines the categories the header declares; lcServer uses the bare prefix and every other
 * category appends its module, which is the name QT_LOGGING_RULES entries match.
 */
#include "Logging.h"

namespace plimzet::server {

Q_LOGGING_CATEGORY(lcServer, "plimzet.server")
Q_LOGGING_CATEGORY(lcHttp, "plimzet.server.http")
Q_LOGGING_CATEGORY(lcPg, "plimzet.server.pg")
Q_LOGGING_CATEGORY(lcCluster, "plimzet.server.cluster")
Q_LOGGING_CATEGORY(lcAuth, "plimzet.server.auth")
Q_LOGGING_CATEGORY(lcRest, "plimzet.server.rest")
Q_LOGGING_CATEGORY(lcFunctions, "plimzet.server.functions")
Q_LOGGING_CATEGORY(lcRealtime, "plimzet.server.realtime")
Q_LOGGING_CATEGORY(lcAccess, "plimzet.server.access")

} // namespace plimzet::server
