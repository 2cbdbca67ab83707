#pragma once

#include "supabase/Client.h"
#include "supabase/ClientOptions.h"

#include <QString>
#include <QUrl>
#include <optional>

namespace plimzet {

// The one shared backend client. Created on first use (thread-safe, exactly once) from
// Config::supabaseURL(), the built-in public anon key and the redirect address; never replaced
// nor destroyed. Every other option keeps the library's default (PKCE, automatic refresh, the
// session persisted in the keychain).
supabase::Client &supabaseClient();

// Points the shared client at another backend before its first use: for tests and tools that
// run against a private server. Throws std::logic_error once the client exists.
void configureSupabaseClient(QUrl url, QString key, supabase::ClientOptions options = {});

// The signed-in user's id in lowercase, read from the in-memory session; absent when nobody is
// signed in. Never touches the network and never fails.
std::optional<QString> currentUserId();

} // namespace plimzet
