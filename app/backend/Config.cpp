/*
 * Resolves the backend address, the anonymous key and the sign-in redirect. Each is computed once
 * into a function-local static, so a later change to the environment has no effect on a running
 * process.
 */
#include "backend/Config.h"

#include <QtGlobal>

namespace plimzet {

namespace Config {

const QUrl &supabaseURL() {
    static const QUrl url = [] {
        const QString chosen = qEnvironmentVariable("PLIMZET_SUPABASE_URL");
        if (!chosen.isEmpty()) {
            const QUrl address(chosen, QUrl::StrictMode);
            if (address.isValid() && (address.scheme() == u"http" || address.scheme() == u"https") &&
                !address.host().isEmpty())
                return address;
            qWarning("PLIMZET_SUPABASE_URL is not an http(s) address; using the built-in backend");
        }
        return QUrl(QStringLiteral(PLIMZET_SUPABASE_URL));
    }();
    return url;
}

const QString &anonKey() {
    static const QString key = [] {
        const QString chosen = qEnvironmentVariable("PLIMZET_SUPABASE_ANON_KEY");
        // An empty variable counts as unset. Unlike the address, the key's form is not checked.
        return chosen.isEmpty() ? QStringLiteral(PLIMZET_SUPABASE_ANON_KEY) : chosen;
    }();
    return key;
}

const QUrl &redirectURL() {
    static const QUrl url(QStringLiteral("plimzet://auth-callback"));
    return url;
}

} // namespace Config

} // namespace plimzet
