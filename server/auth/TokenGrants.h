#pragma once

#include "AuthStore.h"
#include "ExternalProviders.h"
#include "LocalIdentityProvider.h"
#include "ServerConfig.h"
#include "TokenIssuer.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

#include <QCoroTask>
#include <QJsonObject>

namespace plimzet::server {

// POST /token: the id_token grant (a provider's identity token with its nonce, checked against the
// real provider where one is configured, else against the local stand-in), the pkce grant
// (an authorization code with its verifier) and the refresh_token grant (rotation with a short
// reuse interval). Each answers the session JSON or throws AuthError.
class TokenGrants {
public:
    TokenGrants(AuthStore &store, LocalIdentityProvider &identityProvider, const ExternalProviders &providers,
                const TokenIssuer &issuer, const ServerConfig &config);

    QCoro::Task<HttpResponse> handle(const HttpRequest &request);

    // How long an authorization code may wait before it is exchanged.
    static constexpr int codeLifetimeSeconds = 300;

private:
    QCoro::Task<SessionRecord> idToken(QJsonObject body);
    // The verified claims of a stand-in token; throws the OAuth errors the clients know.
    QCoro::Task<QJsonObject> localClaims(QString provider, QString token);
    QCoro::Task<SessionRecord> pkce(QJsonObject body);
    QCoro::Task<SessionRecord> refreshToken(QJsonObject body);

    AuthStore &m_store;
    LocalIdentityProvider &m_identityProvider;
    const ExternalProviders &m_providers;
    const TokenIssuer &m_issuer;
    const ServerConfig &m_config;
};

} // namespace plimzet::server
