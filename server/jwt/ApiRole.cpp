/*
 * Accepts exactly the three names, compared as written; anything else is false.
 */
#include "ApiRole.h"

namespace plimzet::server {

bool isApiRole(QStringView role) {
    return role == u"anon" || role == u"authenticated" || role == u"service_role";
}

} // namespace plimzet::server
