/*
 * Answers the token endpoint: handle picks the grant from the query's grant_type, each grant turns
 * the JSON body into a SessionRecord through AuthStore, and TokenIssuer turns that into the
 * response. The id_token grant verifies a token with a configured external provider or, for the
 * names "apple" and "google" without one, with the local identity provider's keys, then checks the
 * nonce and signs the user in. The pkce grant exchanges a stored flow's code once its verifier
 * matches, and the refresh_token grant rotates a token or, for one already rotated, either replays
 * the current session or ends it.
 */
#include "TokenGrants.h"

#include "AuthError.h"
#include "IdTokenClaims.h"
#include "Logging.h"
#include "Pkce.h"
#include "ProviderError.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// An empty or blank body reads as an empty object, so each grant's own required-field checks give
// the error instead of a JSON one.
QJsonObject parseBody(const QByteArray &body) {
    if (body.trimmed().isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw AuthError::http(400, "bad_json",
                              "Could not parse request body as JSON: " + error.errorString());
    if (!document.isObject())
        throw AuthError::http(400, "bad_json", "Could not parse request body as JSON: expected an object");
    return document.object();
}

// A string member, absent and null counting as empty; any other type is malformed input. A NUL
// is refused too: the database would read the value only up to it, so a token or code with one
// appended would stand for the one before it.
QString stringField(const QJsonObject &body, const char *name) {
    const QJsonValue value = body.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        throw AuthError::http(
            400, "bad_json",
            u"Could not parse request body as JSON: \"%1\" must be a string"_s.arg(QLatin1String(name)));
    if (value.toString().contains(QChar(0)))
        throw AuthError::validation(u"\"%1\" must not contain a NUL character"_s.arg(QLatin1String(name)));
    return value.toString();
}

// A string audience must equal the client id; an array must hold it; any other type turns into an
// empty array and so never matches.
bool audienceContains(const QJsonValue &aud, const QString &clientId) {
    if (aud.isString())
        return aud.toString() == clientId;
    const QJsonArray list = aud.toArray();
    return std::any_of(list.begin(), list.end(),
                       [&](const QJsonValue &v) { return v.toString() == clientId; });
}

} // namespace

TokenGrants::TokenGrants(AuthStore &store, LocalIdentityProvider &identityProvider,
                         const ExternalProviders &providers, const TokenIssuer &issuer,
                         const ServerConfig &config)
    : m_store(store), m_identityProvider(identityProvider), m_providers(providers), m_issuer(issuer),
      m_config(config) {}

QCoro::Task<HttpResponse> TokenGrants::handle(const HttpRequest &request) {
    // The grant type comes from the query string, not from the body.
    const QString grantType = request.queryValue(u"grant_type").value_or(QString());
    const QJsonObject body = parseBody(request.body);
    SessionRecord session;
    if (grantType == "id_token")
        session = co_await idToken(body);
    else if (grantType == "pkce")
        session = co_await pkce(body);
    else if (grantType == "refresh_token")
        session = co_await refreshToken(body);
    else
        throw AuthError::http(400, "invalid_credentials", "unsupported_grant_type");
    co_return HttpResponse::json(200, m_issuer.sessionJson(session, QDateTime::currentSecsSinceEpoch()));
}

QCoro::Task<SessionRecord> TokenGrants::idToken(QJsonObject body) {
    const QString token = stringField(body, "id_token");
    const QString provider = stringField(body, "provider");
    const QString nonce = stringField(body, "nonce");
    if (token.isEmpty())
        throw AuthError::oauth("invalid request", "id_token required");
    if (provider.isEmpty() &&
        (stringField(body, "client_id").isEmpty() || stringField(body, "issuer").isEmpty()))
        throw AuthError::oauth("invalid request", "provider or client_id and issuer required");
    // Only a configured provider, or one of the two names the local provider stands in for, may go
    // on; any other name, an empty one included unless find matches it, is refused here.
    ExternalProvider *external = m_providers.find(provider);
    if (!external && provider != "apple" && provider != "google")
        throw AuthError::validation(u"Custom OIDC provider \"%1\" not allowed"_s.arg(provider));

    QJsonObject claims;
    if (external) {
        try {
            claims = co_await external->verify(token.toUtf8());
        } catch (const ProviderError &error) {
            // Every provider failure is logged, but only Unreachable becomes a 503 the client may
            // retry; Refused and BadToken both answer "Bad ID token".
            qCInfo(lcAuth, "id_token grant with %s: %s", qPrintable(provider), error.what());
            if (error.kind == ProviderError::Kind::Unreachable)
                throw AuthError::http(503, "unavailable",
                                      u"%1 cannot be reached. Please try again."_s.arg(provider));
            throw AuthError::oauth("invalid request", "Bad ID token");
        }
    } else {
        claims = co_await localClaims(provider, token);
    }

    // The client passes the raw nonce; the token carries its SHA-256 in lower-case hex.
    const QString tokenNonce = claims.value("nonce").toString();
    // Both or neither: a nonce sent for a token without one, or a token nonce with none sent, is
    // refused before any hashing.
    if (tokenNonce.isEmpty() != nonce.isEmpty())
        throw AuthError::oauth("invalid request",
                               "Passed nonce and nonce in id_token should either both exist or not.");
    // The raw nonce is hashed to 64 lower-case hex characters and compared byte for byte with the
    // token's claim, so an upper-case claim never matches.
    if (!nonce.isEmpty() &&
        QCryptographicHash::hash(nonce.toUtf8(), QCryptographicHash::Sha256).toHex() != tokenNonce.toLatin1())
        throw AuthError::oauth("invalid nonce", "Nonces mismatch");

    // An external provider decides whether the email counts as verified; for a local token the
    // claims' own email_verified is taken, and the last argument marks the identity as local.
    const bool vouched = external ? external->vouchesForEmail(claims) : IdTokenClaims::emailVerified(claims);
    co_return co_await m_store.signIn(ExternalIdentity::fromClaims(provider, claims, vouched, !external),
                                      TokenIssuer::newRefreshToken());
}

// Checks the signature and time claims against the current time, then iss for this provider name,
// a non-empty sub and the local client id in aud; each failure is an OAuth invalid-request error.
QCoro::Task<QJsonObject> TokenGrants::localClaims(QString provider, QString token) {
    // The built-in provider's keys stand where a real provider's published keys would.
    const JwksVerifier verifier = co_await m_identityProvider.verifier();
    QJsonObject claims;
    try {
        claims = verifier.verify(token.toUtf8(), QDateTime::currentSecsSinceEpoch()).claims;
    } catch (const Jwt::Error &) {
        throw AuthError::oauth("invalid request", "Bad ID token");
    }
    if (claims.value("iss").toString() != m_identityProvider.issuer(provider))
        throw AuthError::oauth("invalid request", "Bad ID token");
    if (claims.value("sub").toString().isEmpty())
        throw AuthError::oauth("invalid request", "Missing sub claim in id_token");
    if (!audienceContains(claims.value("aud"), LocalIdentityProvider::clientId()))
        throw AuthError::oauth("invalid request", "Unacceptable audience in id_token");
    co_return claims;
}

QCoro::Task<SessionRecord> TokenGrants::pkce(QJsonObject body) {
    const QString code = stringField(body, "auth_code");
    const QString verifier = stringField(body, "code_verifier");
    if (code.isEmpty() || verifier.isEmpty())
        throw AuthError::validation("invalid request: both auth code and code verifier should be non-empty");

    // The store is given the code lifetime and reports an expired flow separately, so a late
    // exchange answers 422 while an unknown code or one with no user answers 404.
    const std::optional<FlowState> flow = co_await m_store.flowStateByCode(code, codeLifetimeSeconds);
    if (!flow || flow->userId.isEmpty())
        throw AuthError::http(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    if (flow->expired)
        throw AuthError::http(422, "flow_state_expired", "invalid flow state, flow state has expired");
    // The verifier is checked against the challenge and method saved when the flow began.
    if (!Pkce::verifies(verifier, flow->codeChallenge, flow->codeChallengeMethod))
        throw AuthError::http(400, "bad_code_verifier",
                              "code challenge does not match previously saved code verifier");

    const std::optional<SessionRecord> session =
        co_await m_store.createSessionFromFlow(flow->id, TokenIssuer::newRefreshToken());
    // When the store makes no session from the flow, the answer is the same 404 as for a missing
    // flow.
    if (!session)
        throw AuthError::http(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
    co_return *session;
}

QCoro::Task<SessionRecord> TokenGrants::refreshToken(QJsonObject body) {
    const QString token = stringField(body, "refresh_token");
    // Tokens from newRefreshToken are 32 characters, so anything under 12 is refused without a
    // database lookup.
    if (token.size() < 12)
        throw AuthError::validation("Refresh token is not valid");

    // Rotation is tried first; only when the store does not rotate the token is its state looked
    // up to choose between the errors and the reuse rule below.
    if (std::optional<SessionRecord> rotated =
            co_await m_store.rotateRefreshToken(token, TokenIssuer::newRefreshToken()))
        co_return *rotated;

    const std::optional<RefreshTokenState> state =
        co_await m_store.refreshTokenState(token, m_config.refreshTokenReuseIntervalSeconds);
    if (!state)
        throw AuthError::http(400, "refresh_token_not_found",
                              "Invalid Refresh Token: Refresh Token Not Found");
    // A token whose session is gone, or one that could not be rotated although it is not revoked,
    // ends here without touching the session.
    if (!state->hasSession || !state->revoked)
        throw AuthError::http(400, "session_not_found", "Invalid Refresh Token: No Valid Session Found");
    // Within the reuse interval a revoked token gets the session with its current token instead of
    // a new one, so a retried refresh does not rotate twice.
    if (state->revoked && state->withinReuseInterval && !state->activeToken.isEmpty()) {
        // A client that lost the answer to its last refresh gets the session as it now stands.
        if (std::optional<SessionRecord> current =
                co_await m_store.session(state->sessionId, state->activeToken))
            co_return *current;
        throw AuthError::http(400, "session_not_found", "Invalid Refresh Token: No Valid Session Found");
    }
    // A revoked token presented again later is treated as stolen: the whole session ends.
    co_await m_store.deleteSession(state->sessionId);
    throw AuthError::http(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
}

} // namespace plimzet::server
