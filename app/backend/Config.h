#pragma once

#include <QString>
#include <QUrl>

namespace plimzet {

// The backend the app talks to, fixed when first asked for: the build constants
// PLIMZET_SUPABASE_URL and PLIMZET_SUPABASE_ANON_KEY, unless the environment variables of the
// same names name another backend (a self-hosted server on another address, or a test's server).
// An environment address that is not an http(s) address is ignored with a warning.
namespace Config {

const QUrl &supabaseURL();
const QString &anonKey();
// Where the browser sign-in returns: "plimzet://auth-callback".
const QUrl &redirectURL();

} // namespace Config

} // namespace plimzet
