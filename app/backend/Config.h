#pragma once

#include <QUrl>

namespace plimzet {

// The fixed addresses of the build, each built once on first use.
namespace Config {

// The backend endpoint (the build constant PLIMZET_SUPABASE_URL).
const QUrl &supabaseURL();
// Where the browser sign-in returns: "plimzet://auth-callback".
const QUrl &redirectURL();

} // namespace Config

} // namespace plimzet
