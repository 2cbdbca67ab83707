/*
 * Holds the one process-wide backend client, created lazily on first use from Config unless
 * configureSupabaseClient() supplied other settings first. A mutex guards creation so concurrent
 * first calls build one client. currentUserId() derives the lower-cased user id from that client's
 * session.
 */
#include "backend/SupabaseClient.h"

#include "backend/Config.h"

#include <mutex>
#include <stdexcept>

namespace plimzet {

namespace {

struct SharedClient {
    // Guards both the lazy creation and the check in configureSupabaseClient against each other.
    std::mutex mutex;
    supabase::Client *client = nullptr; // deliberately never deleted: it lives for the whole process
};

SharedClient &shared() {
    static SharedClient instance;
    return instance;
}

supabase::ClientOptions defaultOptions() {
    supabase::ClientOptions options;
    // Gives the browser sign-in a place to return to.
    options.auth.redirectTo = Config::redirectURL();
    return options;
}

} // namespace

supabase::Client &supabaseClient() {
    SharedClient &state = shared();
    const std::lock_guard lock(state.mutex);
    // The first caller creates the client; every later call returns the same instance.
    if (!state.client) {
        state.client = new supabase::Client(Config::supabaseURL(), Config::anonKey(), defaultOptions());
    }
    return *state.client;
}

void configureSupabaseClient(QUrl url, QString key, supabase::ClientOptions options) {
    SharedClient &state = shared();
    const std::lock_guard lock(state.mutex);
    // Configuring must come before any call to supabaseClient(); afterwards it throws logic_error
    // and leaves the existing client alone.
    if (state.client)
        throw std::logic_error("The shared backend client is already in use");
    // A caller's options without a redirect still get the app's sign-in return address.
    if (options.auth.redirectTo.isEmpty())
        options.auth.redirectTo = Config::redirectURL();
    state.client = new supabase::Client(std::move(url), std::move(key), std::move(options));
}

std::optional<QString> currentUserId() {
    const std::optional<supabase::User> user = supabaseClient().auth().currentUser();
    if (!user)
        return std::nullopt;
    // Lower-cased so comparisons with ids stored or returned by the backend do not depend on
    // letter case.
    return user->id.toLower();
}

} // namespace plimzet
