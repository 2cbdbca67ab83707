#pragma once

#include "AuthStore.h"
#include "ExternalIdentity.h"
#include "ExternalProviders.h"
#include "LocalIdentityProvider.h"
#include "RedirectAllowList.h"
#include "ServerConfig.h"
#include "TokenGrants.h"
#include "TokenIssuer.h"
#include "http/Router.h"
#include "pg/PgPool.h"

#include <QObject>

namespace plimzet::server {

// The auth service under /auth/v1: token grants (id_token, pkce, refresh_token), authorize and
// callback for browser sign-in, user, logout, health, settings, jwks, and the local identity
// provider pages that stand in for Google and Apple where no real provider is configured.
// A browser sign-in with a real provider: /authorize stores the nonce and PKCE verifier it sends
// the provider (nothing is stored when the provider cannot be reached: an error page says so),
// the provider returns to /callback (GET, or POST for Apple's form_post), which consumes that
// record, exchanges the code and verifies the ID token, then finishes exactly as with the
// stand-in: the app's code (PKCE) or a session in the fragment (implicit).
class AuthApi : public QObject {
    Q_OBJECT
public:
    AuthApi(PgPool &pool, const ServerConfig &config, QObject *parent = nullptr);
    void registerRoutes(Router &router);

private:
    using Handler = QCoro::Task<HttpResponse> (AuthApi::*)(const HttpRequest &);
    // Runs a handler and turns its AuthError into the error answer the request asks for.
    HttpHandler guarded(Handler handler);
    // Holds its own copy of the request, so the handler may suspend however long it needs.
    QCoro::Task<HttpResponse> runGuarded(Handler handler, HttpRequest request);

    QCoro::Task<HttpResponse> token(const HttpRequest &request);
    QCoro::Task<HttpResponse> authorize(const HttpRequest &request);
    QCoro::Task<HttpResponse> callback(const HttpRequest &request);
    QCoro::Task<HttpResponse> user(const HttpRequest &request);
    QCoro::Task<HttpResponse> logout(const HttpRequest &request);
    QCoro::Task<HttpResponse> health(const HttpRequest &request);
    QCoro::Task<HttpResponse> settings(const HttpRequest &request);
    QCoro::Task<HttpResponse> jwks(const HttpRequest &request);
    QCoro::Task<HttpResponse> googlePage(const HttpRequest &request);
    QCoro::Task<HttpResponse> applePage(const HttpRequest &request);
    QCoro::Task<HttpResponse> identityProviderJwks(const HttpRequest &request);

    struct BearerUser {
        QString userId;
        QString sessionId;
        QJsonObject user;
    };
    // The user and session of the request's bearer token, as /user and /logout require them.
    QCoro::Task<BearerUser> bearerUser(const HttpRequest &request);
    // The person the stand-in's code (its own identity token) names.
    QCoro::Task<ExternalIdentity> localIdentity(QString provider, QString code);
    // The person a real provider's code stands for, its name from Apple's "user" field when the
    // token has none.
    QCoro::Task<ExternalIdentity> externalIdentity(ExternalProvider &provider,
                                                   AuthStore::ProviderSignIn signIn, QString code,
                                                   QString appleUser);
    // Where the browser goes once the callback is done: the flow's code, or a fresh session in
    // the fragment for the implicit flow.
    QCoro::Task<QUrl> finishSignIn(ExternalIdentity identity, QString flowStateId, QUrl redirectTo);

    const ServerConfig m_config;
    RedirectAllowList m_allowList;
    AuthStore m_store;
    TokenIssuer m_issuer;
    LocalIdentityProvider m_identityProvider;
    ExternalProviders m_providers;
    TokenGrants m_grants;
};

} // namespace plimzet::server
