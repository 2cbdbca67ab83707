/*
 * Drives an OAuth sign-in with no browser. It takes the sign-in address from the auth client,
 * follows each redirect by hand with testHttp, posts the identity provider's form in between, and
 * passes the final app address to sessionFromUrl to get the Session. Any step that answers without
 * a 3xx status throws std::runtime_error with the status and body.
 */
#include "IdentityProviderSignIn.h"

#include "TestHttp.h"
#include "backend/Config.h"

#include <QUrl>
#include <QUrlQuery>
#include <stdexcept>

using namespace plimzet;

namespace {

// testHttp takes only a request target, so the host is dropped while path and query stay
// percent-encoded as sent.
QByteArray pathAndQuery(const QUrl &url) {
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    return target;
}

// The address a redirect answer points to, resolved against the request's address.
QUrl redirectTarget(const TestHttpResponse &response, const QUrl &from) {
    if (response.status < 300 || response.status > 399)
        throw std::runtime_error("expected a redirect, got " + std::to_string(response.status) + ": " +
                                 response.body.toStdString());
    // The location header may be relative, so it is resolved against the address the request went
    // to.
    return from.resolved(QUrl::fromEncoded(response.header("location")));
}

} // namespace

QCoro::Task<supabase::Session> signInThroughIdentityProvider(supabase::AuthClient &auth, QString email,
                                                             QString name) {
    auto signInUrl = auth.getOAuthSignInUrl(QStringLiteral("google"), Config::redirectURL(), QString(), {});
    const QUrl start = co_await signInUrl;
    const QUrl page = redirectTarget(testHttp("GET", pathAndQuery(start)), start);

    QUrlQuery form;
    form.addQueryItem(QStringLiteral("email"), email);
    form.addQueryItem(QStringLiteral("name"), name);
    form.addQueryItem(QStringLiteral("continue"), QStringLiteral("1"));
    const TestHeaders formHeaders{{"content-type", "application/x-www-form-urlencoded"}};
    const QUrl callback = redirectTarget(
        testHttp("POST", pathAndQuery(page), formHeaders, form.toString(QUrl::FullyEncoded).toUtf8()), page);

    // The last redirect points at the app's redirect address, which is what sessionFromUrl reads.
    const QUrl appAddress = redirectTarget(testHttp("GET", pathAndQuery(callback)), callback);
    auto session = auth.sessionFromUrl(appAddress);
    co_return co_await session;
}
