/*
 * Turns a sign-in redirect address into the outcome an Apple sheet would report: an error query
 * item wins over everything else, and otherwise the authorization carries the id_token when one is
 * present.
 */
#include "core/AppleSignIn.h"

#include <QUrlQuery>

namespace plimzet {

AppleCompletion appleCompletionFromRedirect(const QUrl &url) {
    const QUrlQuery query(url);
    if (query.hasQueryItem(QStringLiteral("error"))) {
        const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        // Only the exact value "cancelled" counts as dismissal; every other error gets code 0.
        if (error == QLatin1String("cancelled"))
            return AppleAuthorizationError{AppleAuthorizationError::canceledCode, {}};
        const QString description =
            query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        return AppleAuthorizationError{0, description.isEmpty() ? error : description};
    }
    AppleAuthorization authorization;
    if (query.hasQueryItem(QStringLiteral("id_token"))) {
        const QString token = query.queryItemValue(QStringLiteral("id_token"), QUrl::FullyDecoded);
        // An empty token leaves identityToken unset, just as an absent one does.
        if (!token.isEmpty())
            authorization.identityToken = token.toUtf8();
    }
    return authorization;
}

} // namespace plimzet
