#include "AuthApi.h"

#include "AuthError.h"
#include "IdTokenClaims.h"
#include "IdentityPage.h"
#include "Logging.h"
#include "OAuthState.h"
#include "Pkce.h"
#include "ProviderError.h"
#include "RedirectUrl.h"
#include "jwt/Jwt.h"
#include "pg/PgError.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>
#include <QtDebug>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// A missing parameter and an empty one both come back as an empty string, so callers test
// isEmpty() rather than presence.
QString query(const HttpRequest &request, QStringView name) {
    return request.queryValue(name).value_or(QString());
}

// The OAuth error word for an HTTP status, as browser redirects carry it.
QString oauthErrorFor(int status) {
    // Any status without its own entry, such as 404 or 500, becomes server_error; for example a
    // 403 AuthError reaches the browser as error=access_denied.
    switch (status) {
    case 400:
        return "invalid_request";
    case 401:
        return "unauthorized_client";
    case 403:
        return "access_denied";
    case 503:
        return "temporarily_unavailable";
    default:
        return "server_error";
    }
}

// Error parameters go both in the query and, marked with an empty "sb", in the fragment.
HttpResponse redirectWithError(const QUrl &redirectTo, const QString &error, const QString &description,
                               const QString &code) {
    // error_code is added only when non-empty. The query is built before sb is appended, so both
    // parts carry error and error_description, and only the fragment carries the empty sb marker.
    RedirectUrl::Items items{{"error", error}, {"error_description", description}};
    if (!code.isEmpty())
        items.append(std::pair<QString, QString>("error_code", code));
    QUrl url = RedirectUrl::withQuery(redirectTo, items);
    items.append(std::pair<QString, QString>("sb", ""));
    return HttpResponse::redirect(RedirectUrl::withFragment(url, items));
}

HttpResponse redirectWithError(const QUrl &redirectTo, const AuthError &error) {
    // An OAuth-kind error already holds an OAuth error word in code, so it is passed as is. An
    // HTTP-kind error is mapped through oauthErrorFor and keeps its machine code as error_code.
    if (error.kind == AuthError::Kind::OAuth)
        return redirectWithError(redirectTo, error.code, error.message, {});
    return redirectWithError(redirectTo, oauthErrorFor(error.status), error.message, error.code);
}

// QUuid::fromString yields a null UUID for text it cannot parse, so anything that is not a UUID
// string fails here.
bool isUuid(const QString &text) {
    return !QUuid::fromString(text).isNull();
}

// Only the two built-in names get a display form; any other provider name is shown as configured.
QString providerLabel(const QString &provider) {
    if (provider == "google")
        return u"Google"_s;
    if (provider == "apple")
        return u"Apple"_s;
    return provider;
}

// Shown in the browser when /authorize cannot reach the provider; nothing was stored.
HttpResponse unavailablePage(const QString &provider) {
    // The label is HTML-escaped because it is placed into the markup three times: title, heading
    // and paragraph.
    const QString label = providerLabel(provider).toHtmlEscaped();
    const QString page = uR"(<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign-in with %1 is unavailable</title>
<style>body { font: 15px/1.4 system-ui, sans-serif; max-width: 34em; margin: 15vh auto; padding: 0 16px; }</style>
</head>
<body>
<h1>Sign-in with %1 is unavailable</h1>
<p>This server could not reach %1 just now. Nothing was changed. Please close this page and try again in a few minutes.</p>
</body>
</html>
)"_s.arg(label);
    // The 502 status is sent with no-store so the browser does not cache the outage page, and a
    // later attempt reaches the server again.
    HttpResponse response = HttpResponse::html(502, page.toUtf8());
    response.setHeader("Cache-Control", "no-store");
    return response;
}

HttpResponse redirectWithError(const QUrl &redirectTo, const ProviderError &error) {
    // An unreachable provider becomes temporarily_unavailable with provider_unreachable. Any other
    // provider failure becomes server_error with bad_oauth_callback.
    if (error.kind == ProviderError::Kind::Unreachable)
        return redirectWithError(redirectTo, "temporarily_unavailable", error.message,
                                 "provider_unreachable");
    return redirectWithError(redirectTo, "server_error", error.message, "bad_oauth_callback");
}

} // namespace

// Members are built in declaration order, and the later ones are given the earlier ones.
// m_identityProvider, m_providers and m_grants receive m_config, the object's own copy, and not
// the caller's config.
AuthApi::AuthApi(PgPool &pool, const ServerConfig &config, QObject *parent)
    : QObject(parent), m_config(config), m_allowList(config.redirectAllowList), m_store(pool),
      m_issuer(config.issuer(), config.jwtSecret, config.jwtExpirySeconds),
      m_identityProvider(m_store, m_config, m_allowList), m_providers(m_config),
      m_grants(m_store, m_identityProvider, m_providers, m_issuer, m_config) {
    // Logs each configured real provider and its issuer once, when the service is constructed.
    for (const IdentityProviderConfig &provider : m_config.identityProviders.providers)
        qCInfo(lcAuth, "sign-in with %s goes to %s", qPrintable(provider.name), qPrintable(provider.issuer));
}

HttpHandler AuthApi::guarded(Handler handler) {
    // The returned handler holds this, so it is only valid while this AuthApi exists.
    return [this, handler](const HttpRequest &request) { return runGuarded(handler, request); };
}

QCoro::Task<HttpResponse> AuthApi::runGuarded(Handler handler, HttpRequest request) {
    // Exceptions thrown by the handler, before or after it suspends, surface at this co_await.
    // They are mapped in order: an AuthError as its own answer, a PgError by SQLSTATE, and any
    // other std::exception as a generic 500 whose detail goes only to the log.
    try {
        co_return co_await (this->*handler)(request);
    } catch (const AuthError &error) {
        co_return error.toResponse(request);
    } catch (const PgError &error) {
        // The database is out of reach (restarting, down, every connection busy): worth a retry.
        const QByteArray &state = error.sqlState;
        // In PostgreSQL's codes, class 08 is connection exceptions and class 53 is insufficient
        // resources, while 57P01 is admin shutdown and 57P03 is cannot connect now. These become
        // 503. Any other database error, for example a unique violation 23505, is logged and
        // answered with 500.
        if (state.startsWith("08") || state.startsWith("53") || state == "57P01" || state == "57P03")
            co_return AuthError::http(503, "unavailable", "The server is busy. Please try again.")
                .toResponse(request);
        qCWarning(lcAuth) << request.method << request.path << "failed:" << error.what();
        co_return AuthError::http(500, "unexpected_failure",
                                  "Unexpected failure, please check server logs for more information")
            .toResponse(request);
    } catch (const std::exception &error) {
        qCWarning(lcAuth) << request.method << request.path << "failed:" << error.what();
        co_return AuthError::http(500, "unexpected_failure",
                                  "Unexpected failure, please check server logs for more information")
            .toResponse(request);
    }
}

void AuthApi::registerRoutes(Router &router) {
    router.add("POST", "/auth/v1/token", guarded(&AuthApi::token));
    router.add("GET", "/auth/v1/authorize", guarded(&AuthApi::authorize));
    router.add("GET", "/auth/v1/callback", guarded(&AuthApi::callback));
    router.add("POST", "/auth/v1/callback", guarded(&AuthApi::callback));
    router.add("GET", "/auth/v1/user", guarded(&AuthApi::user));
    router.add("POST", "/auth/v1/logout", guarded(&AuthApi::logout));
    router.add("GET", "/auth/v1/health", guarded(&AuthApi::health));
    router.add("GET", "/auth/v1/settings", guarded(&AuthApi::settings));
    router.add("GET", "/auth/v1/.well-known/jwks.json", guarded(&AuthApi::jwks));
    // The local identity pages sign anyone in as anyone: the configuration decides where.
    if (!m_config.localIdentityServed())
        return;
    for (const char *method : {"GET", "POST"}) {
        router.add(method, "/auth/v1/idp/google", guarded(&AuthApi::googlePage));
        router.add(method, "/auth/v1/idp/apple", guarded(&AuthApi::applePage));
    }
    router.add("GET", "/auth/v1/idp/google/jwks", guarded(&AuthApi::identityProviderJwks));
    router.add("GET", "/auth/v1/idp/apple/jwks", guarded(&AuthApi::identityProviderJwks));
}

// The token grants are handed over whole to TokenGrants; guarded still converts whatever it
// throws.
QCoro::Task<HttpResponse> AuthApi::token(const HttpRequest &request) {
    return m_grants.handle(request);
}

QCoro::Task<HttpResponse> AuthApi::authorize(const HttpRequest &request) {
    const QString provider = query(request, u"provider").toLower();
    ExternalProvider *external = m_providers.find(provider);
    if (!external && provider != "google" && provider != "apple")
        throw AuthError::validation(
            u"Unsupported provider: Provider %1 could not be found"_s.arg(query(request, u"provider")));
    // Without a site address to fall back to, an unlisted or missing redirect_to is refused rather
    // than replaced: the code must never travel to an address nobody vetted.
    const QString redirectTo = query(request, u"redirect_to");
    if (redirectTo.isEmpty())
        throw AuthError::validation("redirect_to is required");
    if (!m_allowList.allows(redirectTo))
        throw AuthError::validation(
            u"redirect_to \"%1\" is not an allowed redirect address"_s.arg(redirectTo));
    const QString challenge = query(request, u"code_challenge");
    const QString method = Pkce::validate(challenge, query(request, u"code_challenge_method"));

    if (external) {
        ExternalProvider::Authorization authorization;
        try {
            // The callback address sent to the provider is the issuer plus /callback.
            // externalIdentity sends the same value again at code exchange.
            authorization = co_await external->authorize(m_config.issuer() + "/callback");
        } catch (const ProviderError &error) {
            qCWarning(lcAuth, "sign-in with %s: %s", qPrintable(provider), error.what());
            co_return unavailablePage(provider);
        }
        // The provider's nonce and code verifier are kept server-side together with the app's PKCE
        // challenge. The signed state carries only the ids, so callback has to look up the record
        // to use them.
        const AuthStore::ProviderSignIn signIn = co_await m_store.createProviderSignIn(
            provider, authorization.nonce, authorization.codeVerifier, challenge, method);
        const OAuthState state{provider, redirectTo, signIn.flowStateId, signIn.id};
        // The state is signed with jwtSecret at the current time; callback rejects any value
        // OAuthState::verify does not accept.
        co_return HttpResponse::redirect(RedirectUrl::withQuery(
            authorization.url, {{"state", QString::fromLatin1(state.sign(m_config.jwtSecret, now()))}}));
    }

    OAuthState state{provider, redirectTo, {}, {}};
    if (!method.isEmpty())
        state.flowStateId = co_await m_store.createFlowState(provider, challenge, method);
    // For example, provider apple redirects to <issuer>/idp/apple.
    const QUrl page(m_config.issuer() + "/idp/" + provider);
    co_return HttpResponse::redirect(RedirectUrl::withQuery(
        page, {{"state", QString::fromLatin1(state.sign(m_config.jwtSecret, now()))}}));
}

QCoro::Task<HttpResponse> AuthApi::callback(const HttpRequest &request) {
    // Apple answers with a form posted to the callback; the others with the query.
    const QHash<QString, QString> form =
        request.method == "POST" ? IdentityPage::parseForm(request.body) : QHash<QString, QString>();
    // POST reads only the form and GET only the query, so a parameter sent in the other place
    // counts as absent.
    auto parameter = [&](QStringView name) {
        return request.method == "POST" ? form.value(name.toString()) : query(request, name);
    };
    const std::optional<OAuthState> state =
        OAuthState::verify(parameter(u"state").toUtf8(), m_config.jwtSecret, now());
    // A state that fails verification cannot be trusted to name a redirect address, so this is a
    // plain HTTP 400 and not a redirect.
    if (!state)
        throw AuthError::http(400, "bad_oauth_state", "OAuth state parameter is invalid or has expired");
    const QUrl redirectTo(state->redirectTo);

    // A real provider's answer belongs to exactly one stored sign-in, consumed here: an answer
    // replayed, or one that comes back after the provider was configured, is refused.
    ExternalProvider *external = m_providers.find(state->provider);
    std::optional<AuthStore::ProviderSignIn> signIn;
    // A record is consumed only for a real provider whose state has a signInId.
    if (external && !state->signInId.isEmpty())
        signIn = co_await m_store.consumeProviderSignIn(state->signInId);
    if ((external || !state->signInId.isEmpty()) && (!signIn || signIn->provider != state->provider))
        co_return redirectWithError(redirectTo, "invalid_request",
                                    "This sign-in was already completed or has expired. Please start again.",
                                    "bad_oauth_state");

    // The record was already consumed above, so a provider error also uses it up. The provider's
    // error word is passed back as both error and error_code.
    const QString providerError = parameter(u"error");
    if (!providerError.isEmpty())
        co_return redirectWithError(redirectTo, providerError, parameter(u"error_description"),
                                    providerError);
    const QString code = parameter(u"code");
    if (code.isEmpty())
        co_return redirectWithError(redirectTo, "invalid_request",
                                    "OAuth callback with missing authorization code", "bad_oauth_callback");
    try {
        // Two statements, not one conditional expression: GCC miscompiles co_await inside ?:.
        ExternalIdentity identity;
        // Errors from either branch or from finishSignIn, such as flow_state_already_used, are
        // caught below and sent to the app as a redirect.
        if (external)
            identity = co_await externalIdentity(*external, *signIn, code, parameter(u"user"));
        else
            identity = co_await localIdentity(state->provider, code);
        const QUrl next = co_await finishSignIn(identity, state->flowStateId, redirectTo);
        co_return HttpResponse::redirect(next);
    } catch (const AuthError &error) {
        co_return redirectWithError(redirectTo, error);
    } catch (const ProviderError &error) {
        qCWarning(lcAuth, "sign-in with %s: %s", qPrintable(state->provider), error.what());
        co_return redirectWithError(redirectTo, error);
    }
}

QCoro::Task<ExternalIdentity> AuthApi::localIdentity(QString provider, QString code) {
    const JwksVerifier verifier = co_await m_identityProvider.verifier();
    QJsonObject claims;
    try {
        claims = verifier.verify(code.toUtf8(), now()).claims;
    } catch (const Jwt::Error &error) {
        throw AuthError::http(400, "bad_oauth_callback",
                              u"The provider's answer could not be verified: %1"_s.arg(error.what()));
    }
    if (claims.value("iss").toString() != m_identityProvider.issuer(provider) ||
        claims.value("aud").toString() != LocalIdentityProvider::clientId() ||
        claims.value("sub").toString().isEmpty())
        throw AuthError::http(400, "bad_oauth_callback",
                              "The provider's answer is not meant for this server");
    if (claims.value("email").toString().isEmpty())
        throw AuthError::http(500, "unexpected_failure", "Error getting user email from external provider");
    // Unlike externalIdentity, the email-verified flag comes from IdTokenClaims and the final
    // argument is true.
    co_return ExternalIdentity::fromClaims(provider, claims, IdTokenClaims::emailVerified(claims), true);
}

QCoro::Task<ExternalIdentity> AuthApi::externalIdentity(ExternalProvider &provider,
                                                        AuthStore::ProviderSignIn signIn, QString code,
                                                        QString appleUser) {
    // The stored code verifier and nonce are sent together with the same callback address that
    // authorize sent, which the code exchange must match.
    QJsonObject claims =
        co_await provider.exchange(code, signIn.codeVerifier, signIn.nonce, m_config.issuer() + "/callback");
    if (claims.value("email").toString().isEmpty())
        throw AuthError::http(500, "unexpected_failure", "Error getting user email from external provider");
    // Apple's posted name is used only when the verified claims carry no name.
    if (provider.isApple() && !claims.contains("name")) {
        // {"name":{"firstName","lastName"},"email"}, sent with the first authorization only.
        const QJsonObject name =
            QJsonDocument::fromJson(appleUser.toUtf8()).object().value("name").toObject();
        // For example, firstName "A" and lastName "B" give "A B". Two empty parts give an empty
        // string after trimming, and that is dropped.
        const QString full =
            (name.value("firstName").toString() + ' ' + name.value("lastName").toString()).trimmed();
        // Anyone can post this field; it counts only for the sign-in the state names, and is held
        // to what the local page accepts as a name.
        static const QRegularExpression control(u"\\p{Cc}"_s);
        // The name is kept only when non-empty, at most 100 UTF-16 units long and free of control
        // characters; otherwise the identity has no name.
        if (!full.isEmpty() && full.size() <= 100 && !full.contains(control))
            claims.insert("name", full);
    }
    // Here email verification is whatever the provider vouches for through vouchesForEmail.
    co_return ExternalIdentity::fromClaims(provider.name(), claims, provider.vouchesForEmail(claims), false);
}

QCoro::Task<QUrl> AuthApi::finishSignIn(ExternalIdentity identity, QString flowStateId, QUrl redirectTo) {
    // The user row is created or updated before either flow continues.
    const QString userId = co_await m_store.upsertExternalUser(identity);
    if (!flowStateId.isEmpty()) {
        // completeFlowState yields no code for a flow state it cannot complete, so a replayed
        // callback cannot obtain a second code.
        const std::optional<QString> authCode = co_await m_store.completeFlowState(flowStateId, userId);
        if (!authCode)
            throw AuthError::http(400, "flow_state_already_used", "State has already been used");
        // In the PKCE flow the app gets only a one-time code in the query, which it then redeems
        // through the pkce grant.
        co_return RedirectUrl::withQuery(redirectTo, {{"code", *authCode}});
    }
    // In the implicit flow a new session with a fresh refresh token is created. Its tokens go in
    // the fragment, which the browser does not send to a server.
    const SessionRecord session = co_await m_store.createSession(userId, TokenIssuer::newRefreshToken());
    const QJsonObject tokens = m_issuer.sessionJson(session, now());
    co_return RedirectUrl::withFragment(
        redirectTo, {{"access_token", tokens.value("access_token").toString()},
                     {"token_type", "bearer"},
                     {"expires_in", QString::number(tokens.value("expires_in").toInteger())},
                     {"expires_at", QString::number(tokens.value("expires_at").toInteger())},
                     {"refresh_token", session.refreshToken},
                     {"provider_token", ""},
                     {"sb", ""}});
}

QCoro::Task<AuthApi::BearerUser> AuthApi::bearerUser(const HttpRequest &request) {
    // The scheme word is matched in any case, with surrounding whitespace allowed; for example "
    // Bearer abc " captures abc. A missing header, or a token containing spaces, fails to match.
    static const QRegularExpression bearer(u"^\\s*bearer\\s+(\\S+)\\s*$"_s,
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = bearer.match(QString::fromLatin1(request.header("authorization")));
    if (!match.hasMatch())
        throw AuthError::http(401, "no_authorization", "This endpoint requires a valid Bearer token");
    QJsonObject claims;
    try {
        // Only HS256 under this server's secret is accepted. The anon and service-role keys carry
        // no sub, so they pass the signature check but fail the sub check below with 403.
        claims = Jwt::verifyHs256(match.captured(1).toLatin1(), m_config.jwtSecret, now()).claims;
    } catch (const Jwt::Error &error) {
        throw AuthError::http(403, "bad_jwt",
                              u"invalid JWT: unable to parse or verify signature, %1"_s.arg(error.what()));
    }
    const QString subject = claims.value("sub").toString();
    if (subject.isEmpty())
        throw AuthError::http(403, "bad_jwt", "invalid claim: missing sub claim");
    if (!isUuid(subject))
        throw AuthError::http(400, "bad_jwt", "invalid claim: sub claim must be a UUID");
    // session_id is optional. When present it must be a UUID and the session must still exist, so
    // a token whose session was logged out stops working before it expires.
    const QString sessionId = claims.value("session_id").toString();
    if (!sessionId.isEmpty() && !isUuid(sessionId))
        throw AuthError::http(403, "session_not_found",
                              "Session from session_id claim in JWT does not exist");

    // A single lookup returns both the user and whether the named session exists.
    const AuthStore::UserLookup lookup = co_await m_store.user(subject, sessionId);
    if (!lookup.user)
        throw AuthError::http(403, "user_not_found", "User from sub claim in JWT does not exist");
    if (!sessionId.isEmpty() && !lookup.sessionExists)
        throw AuthError::http(403, "session_not_found",
                              "Session from session_id claim in JWT does not exist");
    co_return BearerUser{subject, sessionId, *lookup.user};
}

QCoro::Task<HttpResponse> AuthApi::user(const HttpRequest &request) {
    const BearerUser caller = co_await bearerUser(request);
    co_return HttpResponse::json(200, caller.user);
}

QCoro::Task<HttpResponse> AuthApi::logout(const HttpRequest &request) {
    const BearerUser caller = co_await bearerUser(request);
    // scope defaults to global only when the parameter is absent; an empty scope= is present and
    // is refused.
    const QString scope = request.queryValue(u"scope").value_or(u"global"_s);
    if (scope != "global" && scope != "local" && scope != "others")
        throw AuthError::validation(u"Unsupported logout scope \"%1\""_s.arg(scope));
    // When the token has no session_id, local and others have no session to act on, so nothing is
    // deleted but 204 is still returned. Only global is passed on regardless.
    if (scope == "global" || !caller.sessionId.isEmpty())
        co_await m_store.deleteSessions(caller.userId, caller.sessionId, scope);
    co_return HttpResponse::noContent();
}

// A fixed answer that does not touch the database.
QCoro::Task<HttpResponse> AuthApi::health(const HttpRequest &) {
    co_return HttpResponse::json(
        200, QJsonObject{{"version", "v2.0.0"},
                         {"name", "GoTrue"},
                         {"description", "GoTrue is a user registration and authentication API"}});
}

QCoro::Task<HttpResponse> AuthApi::settings(const HttpRequest &) {
    QJsonObject external{
        {"anonymous_users", false}, {"apple", true}, {"email", false}, {"google", true}, {"phone", false}};
    for (const QString &name : m_providers.names())
        external.insert(name, true);
    co_return HttpResponse::json(200, QJsonObject{{"external", external},
                                                  {"disable_signup", false},
                                                  {"mailer_autoconfirm", false},
                                                  {"phone_autoconfirm", false},
                                                  {"sms_provider", ""},
                                                  {"saml_enabled", false}});
}

QCoro::Task<HttpResponse> AuthApi::jwks(const HttpRequest &) {
    // Access tokens are HS256 under the shared secret, so there is no public key to publish.
    co_return HttpResponse::json(200, QJsonObject{{"keys", QJsonArray{}}});
}

// Where a real provider is configured, its stand-in page is gone: a token from it would let
// anyone sign in under any address.
QCoro::Task<HttpResponse> AuthApi::googlePage(const HttpRequest &request) {
    if (m_providers.find(u"google"_s))
        co_return HttpResponse::text(404, "Sign-in with Google goes to Google on this server.\n");
    co_return co_await m_identityProvider.googlePage(request);
}

QCoro::Task<HttpResponse> AuthApi::applePage(const HttpRequest &request) {
    if (m_providers.find(u"apple"_s))
        co_return HttpResponse::text(404, "Sign-in with Apple goes to Apple on this server.\n");
    co_return co_await m_identityProvider.applePage(request);
}

QCoro::Task<HttpResponse> AuthApi::identityProviderJwks(const HttpRequest &request) {
    return m_identityProvider.jwks(request);
}

} // namespace plimzet::server
