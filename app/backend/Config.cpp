#include "backend/Config.h"

namespace plimzet {

namespace Config {

const QUrl &supabaseURL() {
    static const QUrl url(QStringLiteral(PLIMZET_SUPABASE_URL));
    return url;
}

const QUrl &redirectURL() {
    static const QUrl url(QStringLiteral("plimzet://auth-callback"));
    return url;
}

} // namespace Config

} // namespace plimzet
