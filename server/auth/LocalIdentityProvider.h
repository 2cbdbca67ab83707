#pragma once

#include "AuthStore.h"
#include "RedirectAllowList.h"
#include "ServerConfig.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "jwt/JwksVerifier.h"
#include "jwt/RsaKey.h"

#include <QCoroTask>
#include <optional>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

// The identity provider built into the server, standing in for Google and Apple so that a
// self-hosted server needs no outside accounts. A person enters an e-mail address and a name on
// its page; it answers with an RS256 identity token signed by its own key, which it publishes as
// a JWKS. The key is generated on first use and kept in the database (auth.idp_signing_key).
//
// /authorize sends the browser to /idp/google?state=... or /idp/apple?state=...; submitting the
// page continues to /callback with the state and, as the code, a short-lived identity token.
// Apple also: /idp/apple?nonce=<hashed nonce>&redirect_to=<address> returns to the address with
// id_token=<identity token carrying the nonce>, or with error=cancelled.
class LocalIdentityProvider {
public:
    LocalIdentityProvider(AuthStore &store, const ServerConfig &config, const RedirectAllowList &allowList);

    // The issuer of this provider's tokens for "google" or "apple".
    QString issuer(const QString &provider) const;
    // The audience of its tokens: the client id a real provider would be configured with.
    static QString clientId() { return u"plimzet"_s; }

    QCoro::Task<JwksVerifier> verifier();

    QCoro::Task<HttpResponse> googlePage(const HttpRequest &request);
    QCoro::Task<HttpResponse> applePage(const HttpRequest &request);
    QCoro::Task<HttpResponse> jwks(const HttpRequest &request);

private:
    struct Submission {
        bool cancelled = false;
        QString email;
        QString name;
        std::optional<HttpResponse> page; // the page shown again when the input was not usable
    };
    Submission readSubmission(const HttpRequest &request, const QString &providerName) const;
    // The page of a sign-in that /authorize started, for either provider.
    QCoro::Task<HttpResponse> statePage(const HttpRequest &request, QString provider, QString providerName);
    QCoro::Task<RsaKey> signingKey();
    QCoro::Task<QByteArray> identityToken(QString provider, QString email, QString name, QString nonce,
                                          int lifetimeSeconds);

    AuthStore &m_store;
    const ServerConfig &m_config;
    const RedirectAllowList &m_allowList;
    std::optional<RsaKey> m_key;
    std::optional<JwksVerifier> m_keyVerifier; // the key's public half, as tokens are checked against it
};

} // namespace plimzet::server
