#pragma once

#include <QStringView>

namespace plimzet::server {

// The roles a token may name: "anon", "authenticated" and "service_role". A token's role becomes
// the database role its statements run as, so no other role (a superuser, say) is ever accepted.
bool isApiRole(QStringView role);

} // namespace plimzet::server
