/*
 * Talks to one project's auth service: sign-in by password, ID token, PKCE code or redirect
 * address, session refresh, user lookup and sign-out. Every request goes through the file-local
 * send(), which builds the address from the auth base, adds the JSON body and bearer token, and
 * turns a non-2xx answer into AuthError. The session lives in a shared SessionKeeper: each sign-in
 * ends by handing it the new session with an event, and readers ask it for a valid session. PKCE
 * verifiers sit in the session storage, under one fixed key or, for concurrent attempts, in
 * PkceAttempts.
 */
#include "supabase/auth/AuthClient.h"

#include "supabase/DecodingError.h"
#include "supabase/Logging.h"
#include "supabase/auth/AuthError.h"
#include "supabase/auth/KeychainSessionStorage.h"
#include "supabase/auth/MemorySessionStorage.h"
#include "supabase/auth/Pkce.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QStringList>
#include <QUrlQuery>

namespace supabase {
namespace {

using Query = QList<std::pair<QString, QString>>;

// Wall-clock seconds since the Unix epoch, the same base as Session expiry times and the JWT exp
// claim.
qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

// Uses the host's first label: host "abc.example.com" gives "sb-abc-auth-token". A host without
// dots is used whole, and an empty host gives "sb--auth-token".
QString defaultStorageKey(const QUrl &url) {
    return QStringLiteral("sb-") + url.host().section(QLatin1Char('.'), 0, 0) + QStringLiteral("-auth-token");
}

// encodeURIComponent: everything but A–Z a–z 0–9 - _ . ! ~ * ' ( ) is percent-encoded.
QString encodeComponent(const QString &value) {
    // The second argument names the characters kept unencoded on top of QUrl's own unreserved set
    // (letters, digits, - . _ ~), which gives exactly the set listed above.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "!*'()"));
}

// Query and fragment parameters of a redirect address; the query wins. "+" is a space.
QHash<QString, QString> redirectParams(const QUrl &url) {
    QHash<QString, QString> params;
    // The fragment is read first and the query second, and QHash::insert replaces an existing key,
    // so a name in both keeps the query's value: "?code=b#code=a" gives code=b.
    for (const QString &part : {url.fragment(QUrl::FullyEncoded), url.query(QUrl::FullyEncoded)}) {
        // Empty pieces such as those in "a=1&&b=2" are skipped rather than becoming a parameter
        // with an empty name.
        for (const QString &pair : part.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            // A piece without '=' still becomes a key with an empty value, so "#error" alone
            // counts as an error parameter in sessionFromUrl.
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            auto decode = [](QString text) {
                // '+' is turned into a space before percent-decoding, so an encoded plus survives:
                // "a+b%2B" becomes "a b+".
                return QUrl::fromPercentEncoding(text.replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8());
            };
            params.insert(decode(eq < 0 ? pair : pair.left(eq)),
                          eq < 0 ? QString() : decode(pair.mid(eq + 1)));
        }
    }
    return params;
}

// The "exp" claim of a JWT, or 0.
qint64 jwtExpiry(const QString &token) {
    // Anything that is not three dot-separated parts returns 0, which setSession treats as an
    // already expired token.
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        return 0;
    }
    // The payload is base64url. A payload that is not a JSON object, or whose exp is missing or
    // not a number, also yields 0.
    const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    return QJsonDocument::fromJson(payload).object().value(QLatin1String("exp")).toInteger();
}

Query noQuery() {
    return {};
}

Query queryItem(const QString &key, const QString &value) {
    return {{key, value}};
}

// Throws DecodingError on an empty body, invalid JSON, an array or a scalar, since none of them is
// an object.
QJsonObject jsonObject(const HttpResponse &response) {
    const QJsonDocument document = QJsonDocument::fromJson(response.body);
    if (!document.isObject()) {
        throw DecodingError(QStringLiteral("Auth answer is not a JSON object"));
    }
    return document.object();
}

// One request to the auth service; a status other than 2xx throws AuthError. Takes its own share
// of the HTTP client, so the keeper's refresher may outlive the AuthClient.
QCoro::Task<HttpResponse> send(std::shared_ptr<HttpClient> http, QUrl authUrl, QByteArray method,
                               QString path, Query query, std::optional<QJsonObject> body,
                               std::optional<QString> jwt) {
    HttpRequest request;
    request.method = method;
    QUrl url = authUrl;
    // The path is appended to the base path rather than replacing it: base /auth/v1 with path
    // /token gives /auth/v1/token.
    url.setPath(url.path() + path);
    // An empty query list leaves any query of the base address untouched; a non-empty one replaces
    // it.
    if (!query.isEmpty()) {
        QUrlQuery urlQuery;
        urlQuery.setQueryItems(query);
        url.setQuery(urlQuery);
    }
    request.url = url;
    // Every auth request carries the API-version header. Whether the answer carries it back is
    // passed on to AuthError::fromResponse.
    request.headers.set("X-Supabase-Api-Version", "2024-01-01");
    if (body) {
        request.headers.set("Content-Type", "application/json;charset=UTF-8");
        request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    }
    // Only calls made on behalf of a signed-in user pass a JWT; sign-in, code exchange and refresh
    // pass none.
    if (jwt) {
        request.headers.set("Authorization", "Bearer " + jwt->toUtf8());
    }
    HttpResponse response = co_await http->send(std::move(request));
    if (!response.ok()) {
        throw AuthError::fromResponse(response.status, response.body,
                                      response.headers.contains("X-Supabase-Api-Version"));
    }
    co_return response;
}

// POST /token?grant_type=refresh_token.
QCoro::Task<Session> refreshWith(std::shared_ptr<HttpClient> http, QUrl authUrl, QString refreshToken) {
    const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
    // No bearer token: the refresh token in the body is the credential, and a refused token comes
    // back as AuthError from send().
    const HttpResponse response = co_await send(
        std::move(http), std::move(authUrl), "POST", QStringLiteral("/token"),
        queryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token")), body, std::nullopt);
    co_return Session::fromJson(jsonObject(response), nowSeconds());
}

std::shared_ptr<SessionStorage> storageFor(const AuthOptions &options) {
    // A storage given in the options wins even when persistSession is false. Otherwise persisting
    // picks the keychain storage, and not persisting picks an in-memory store.
    if (options.storage) {
        return options.storage;
    }
    if (options.persistSession) {
        return std::make_shared<KeychainSessionStorage>();
    }
    return std::make_shared<MemorySessionStorage>();
}

} // namespace

AuthClient::AuthClient(QUrl authUrl, QString apiKey, AuthOptions options, HttpOptions httpOptions,
                       QObject *parent)
    : QObject(parent), m_authUrl(std::move(authUrl)), m_redirectTo(options.redirectTo),
      m_http(std::make_shared<HttpClient>(std::move(apiKey), std::move(httpOptions))),
      m_storage(storageFor(options)) {
    // An empty storageKey in the options falls back to the host-derived default, so two clients
    // for the same project share stored state.
    m_storageKey = options.storageKey.isEmpty() ? defaultStorageKey(m_authUrl) : options.storageKey;
    // The refresher captures the HTTP client and address by value, not this, so the keeper can
    // still refresh after the AuthClient is gone.
    SessionKeeper::Refresher refresher = [http = m_http, url = m_authUrl](QString refreshToken) {
        return refreshWith(http, url, std::move(refreshToken));
    };
    m_keeper = std::make_shared<SessionKeeper>(m_storageKey, m_storage, options.persistSession,
                                               options.autoRefreshToken, std::move(refresher));
    // The handler captures this, while the keeper is shared and can outlive the client;
    // ~AuthClient calls detach() on it.
    m_keeper->setChangeHandler([this] { emit sessionChanged(); });
    // Concurrent OAuth attempts keep their verifiers under a key separate from the single verifier
    // of getOAuthSignInUrl: "-code-verifiers" versus "-code-verifier".
    m_attempts = std::make_unique<PkceAttempts>(m_storage, m_storageKey + QStringLiteral("-code-verifiers"),
                                                options.oauthAttemptLifetime);
}

AuthClient::~AuthClient() {
    m_keeper->detach();
}

QCoro::Task<HttpResponse> AuthClient::request(QByteArray method, QString path, Query query,
                                              std::optional<QJsonObject> body, std::optional<QString> jwt) {
    // Passes a copy of m_http, so each request holds its own reference to the HTTP client for as
    // long as it runs.
    return send(m_http, m_authUrl, std::move(method), std::move(path), std::move(query), std::move(body),
                std::move(jwt));
}

QString AuthClient::verifierKey() const {
    // Storage key "sb-abc-auth-token" gives "sb-abc-auth-token-code-verifier". The same key is
    // read by exchangeCodeForSession and cleared by signOut.
    return m_storageKey + QStringLiteral("-code-verifier");
}

bool AuthClient::isInitialized() const {
    return m_keeper->isInitialized();
}

QCoro::Task<void> AuthClient::initialize() {
    // Only the keeper is touched after the wait, so the client may go away meanwhile.
    const auto keeper = m_keeper;
    co_await keeper->initialize();
}

std::optional<Session> AuthClient::currentSession() const {
    return m_keeper->current();
}

std::optional<User> AuthClient::currentUser() const {
    return m_keeper->currentUser();
}

QCoro::Task<std::optional<Session>> AuthClient::session() {
    // Signed out gives nullopt; a session near expiry may come back refreshed, as the keeper
    // decides.
    return m_keeper->validSession();
}

QCoro::Task<std::optional<QString>> AuthClient::accessToken() {
    const std::optional<Session> current = co_await session();
    // Signed out yields nullopt rather than an exception.
    co_return current ? std::optional<QString>(current->accessToken) : std::nullopt;
}

std::shared_ptr<EventStream<AuthEvent>> AuthClient::events() {
    // The stream comes from the keeper; drain it as EventStream describes.
    return m_keeper->subscribe();
}

QCoro::Task<Session> AuthClient::signInWithIdToken(QString provider, QString idToken,
                                                   std::optional<QString> nonce,
                                                   std::optional<QString> providerAccessToken) {
    // Waits for the stored session to load, so it is in place before this sign-in replaces it.
    co_await initialize();
    // gotrue_meta_security goes out as an empty object; the nonce and the provider's access token
    // are added only when given.
    QJsonObject body{{QStringLiteral("provider"), provider},
                     {QStringLiteral("id_token"), idToken},
                     {QStringLiteral("gotrue_meta_security"), QJsonObject()}};
    if (nonce) {
        body.insert(QStringLiteral("nonce"), *nonce);
    }
    if (providerAccessToken) {
        body.insert(QStringLiteral("access_token"), *providerAccessToken);
    }
    const HttpResponse response = co_await request(
        "POST", QStringLiteral("/token"), queryItem(QStringLiteral("grant_type"), QStringLiteral("id_token")),
        body, std::nullopt);
    Session session = Session::fromJson(jsonObject(response), nowSeconds());
    // The keeper stores the session and announces SignedIn before the caller gets it back.
    co_await m_keeper->replace(session, AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<Session> AuthClient::signInWithPassword(QString email, QString password) {
    co_await initialize();
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("gotrue_meta_security"), QJsonObject()}};
    const HttpResponse response = co_await request(
        "POST", QStringLiteral("/token"), queryItem(QStringLiteral("grant_type"), QStringLiteral("password")),
        body, std::nullopt);
    Session session = Session::fromJson(jsonObject(response), nowSeconds());
    // Stored and announced as SignedIn, like the ID-token sign-in.
    co_await m_keeper->replace(session, AuthChangeEvent::SignedIn);
    co_return session;
}

QUrl AuthClient::authorizeUrl(const QString &provider, QUrl redirectTo, const QString &scopes,
                              const QList<std::pair<QString, QString>> &queryParams,
                              const QString &verifier) const {
    // An empty redirect falls back to the one from AuthOptions; if both are empty, redirect_to is
    // left out.
    if (redirectTo.isEmpty()) {
        redirectTo = m_redirectTo;
    }
    QStringList query{QStringLiteral("provider=") + encodeComponent(provider)};
    if (!redirectTo.isEmpty()) {
        query.append(QStringLiteral("redirect_to=") +
                     encodeComponent(redirectTo.toString(QUrl::FullyEncoded)));
    }
    if (!scopes.isEmpty()) {
        query.append(QStringLiteral("scopes=") + encodeComponent(scopes));
    }
    // Only the challenge derived from the verifier goes into the address; the verifier itself is
    // sent later, in the code exchange.
    query.append(QStringLiteral("code_challenge=") + encodeComponent(Pkce::challenge(verifier)));
    query.append(QStringLiteral("code_challenge_method=s256"));
    // Extra parameters follow the fixed ones and are encoded the same way; a key that repeats one
    // of them is added again, not replaced.
    for (const auto &[key, value] : queryParams) {
        query.append(encodeComponent(key) + QLatin1Char('=') + encodeComponent(value));
    }
    QUrl url = m_authUrl;
    url.setPath(url.path() + QStringLiteral("/authorize"));
    // StrictMode takes the text as given, since every part was percent-encoded above.
    url.setQuery(query.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QCoro::Task<QUrl> AuthClient::getOAuthSignInUrl(QString provider, QUrl redirectTo, QString scopes,
                                                QList<std::pair<QString, QString>> queryParams) {
    // Each call makes a new verifier and stores it under the one fixed key, replacing any earlier
    // one. Only the most recently started sign-in can then be exchanged.
    const QString verifier = Pkce::generateVerifier();
    // The verifier is stored before the address is returned, so even a fast redirect finds it.
    co_await m_storage->store(verifierKey(), verifier.toUtf8());
    co_return authorizeUrl(provider, std::move(redirectTo), scopes, queryParams, verifier);
}

QCoro::Task<AuthClient::OAuthAttempt>
AuthClient::beginOAuthAttempt(QString provider, QUrl redirectTo, QString scopes,
                              QList<std::pair<QString, QString>> queryParams) {
    const QString verifier = Pkce::generateVerifier();
    // PkceAttempts keeps the verifier under a fresh id, so several sign-ins can be pending at
    // once, unlike getOAuthSignInUrl.
    const QString id = co_await m_attempts->begin(verifier);
    // The fallback is applied here as well as in authorizeUrl, because the attempt id has to be
    // added to the redirect first.
    if (redirectTo.isEmpty()) {
        redirectTo = m_redirectTo;
    }
    // The attempt id rides in the redirect's query under attemptParameter(), replacing any earlier
    // value, so the redirect tells which attempt it answers.
    QUrlQuery carried(redirectTo);
    carried.removeAllQueryItems(attemptParameter());
    carried.addQueryItem(attemptParameter(), id);
    redirectTo.setQuery(carried);
    co_return OAuthAttempt{id, authorizeUrl(provider, std::move(redirectTo), scopes, queryParams, verifier)};
}

QCoro::Task<bool> AuthClient::hasOAuthAttempt(QString attemptId) {
    return m_attempts->contains(std::move(attemptId));
}

QCoro::Task<void> AuthClient::dropOAuthAttempt(QString attemptId) {
    return m_attempts->drop(std::move(attemptId));
}

QCoro::Task<Session> AuthClient::exchangeCodeForAttempt(QString attemptId, QString authCode) {
    co_await initialize();
    const std::optional<QString> verifier = co_await m_attempts->verifier(attemptId);
    // No stored verifier for this id ends the exchange before any request is sent.
    if (!verifier) {
        throw AuthError(QStringLiteral("PKCE code verifier not found in storage."),
                        QStringLiteral("pkce_code_verifier_not_found"));
    }
    // As with the single verifier: the attempt ends with the server's answer, whichever it is, and
    // before anyone hears of the session.
    Session session;
    std::exception_ptr failure;
    // Only AuthError, an actual answer from the server, is caught. Any other error propagates at
    // once and leaves the attempt stored for a retry.
    try {
        session = co_await requestCodeExchange(std::move(authCode), *verifier);
    } catch (const AuthError &) {
        failure = std::current_exception();
    }
    // The attempt is dropped before the failure is rethrown and before the keeper announces the
    // session.
    co_await m_attempts->drop(attemptId);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_await m_keeper->replace(session, AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<Session> AuthClient::sessionFromUrl(QUrl url) {
    const QHash<QString, QString> params = redirectParams(url);
    const QString error = params.value(QStringLiteral("error"));
    const QString description = params.value(QStringLiteral("error_description"));
    const QString errorCode = params.value(QStringLiteral("error_code"));
    // Any of the three keys is enough, even with an empty value: "#error_description=" alone
    // throws with the unspecified defaults for message, code and error.
    if (params.contains(QStringLiteral("error")) || params.contains(QStringLiteral("error_description")) ||
        params.contains(QStringLiteral("error_code"))) {
        throw AuthError(description.isEmpty()
                            ? QStringLiteral("Error in URL with unspecified error_description")
                            : description,
                        errorCode.isEmpty() ? QStringLiteral("unspecified_code") : errorCode, 0,
                        error.isEmpty() ? QStringLiteral("unspecified_error") : error);
    }
    // The address is checked before waiting for initialisation, so an error redirect throws
    // without waiting on the session.
    co_await initialize();
    // A code wins over tokens: an address holding both takes the PKCE path.
    if (params.contains(QStringLiteral("code"))) {
        co_return co_await exchangeCodeForSession(params.value(QStringLiteral("code")));
    }
    if (!params.contains(QStringLiteral("access_token"))) {
        throw AuthError(QStringLiteral("No code detected."), QStringLiteral("pkce_code_missing"));
    }
    // Implicit flow: the tokens are in the address; the user comes from GET /user.
    const QString accessToken = params.value(QStringLiteral("access_token"));
    const QString refreshToken = params.value(QStringLiteral("refresh_token"));
    const qint64 expiresIn = params.value(QStringLiteral("expires_in")).toLongLong();
    // All four values are required. A missing or non-numeric expires_in parses as 0 and is
    // refused.
    if (accessToken.isEmpty() || refreshToken.isEmpty() || expiresIn <= 0 ||
        params.value(QStringLiteral("token_type")).isEmpty()) {
        throw AuthError(QStringLiteral("No session defined in URL"),
                        QStringLiteral("implicit_grant_redirect"));
    }
    // The access token is tried against GET /user before anything is stored, and the answer
    // supplies the session's user.
    const HttpResponse response =
        co_await request("GET", QStringLiteral("/user"), noQuery(), std::nullopt, accessToken);
    Session session;
    session.accessToken = accessToken;
    session.refreshToken = refreshToken;
    session.tokenType = params.value(QStringLiteral("token_type"));
    session.expiresIn = expiresIn;
    const qint64 expiresAt = params.value(QStringLiteral("expires_at")).toLongLong();
    // A positive expires_at from the address is used as is; otherwise it is computed: now 1000
    // with expires_in 3600 gives 4600.
    session.expiresAt = expiresAt > 0 ? expiresAt : nowSeconds() + expiresIn;
    if (params.contains(QStringLiteral("provider_token"))) {
        session.providerToken = params.value(QStringLiteral("provider_token"));
    }
    session.user = User::fromJson(jsonObject(response));
    // type=recovery marks a password-recovery link, announced as PasswordRecovery instead of
    // SignedIn.
    const bool recovery = params.value(QStringLiteral("type")) == QLatin1String("recovery");
    co_await m_keeper->replace(session,
                               recovery ? AuthChangeEvent::PasswordRecovery : AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<Session> AuthClient::exchangeCodeForSession(QString authCode) {
    co_await initialize();
    const std::optional<QByteArray> stored = co_await m_storage->load(verifierKey());
    // An empty stored value counts as missing, just like no value.
    if (!stored || stored->isEmpty()) {
        throw AuthError(QStringLiteral("PKCE code verifier not found in storage."),
                        QStringLiteral("pkce_code_verifier_not_found"));
    }
    // A verifier ending in "/recovery" belongs to a password-recovery link.
    QString verifier = QString::fromUtf8(*stored);
    const bool recovery = verifier.endsWith(QLatin1String("/recovery"));
    if (recovery) {
        // Nine is the length of "/recovery": a stored "abc/recovery" is sent as "abc".
        verifier.chop(9);
    }
    // The verifier is single-use: it goes whatever the server answers (a request that never got
    // an answer keeps it), and before anyone hears of the session.
    Session session;
    std::exception_ptr failure;
    try {
        session = co_await requestCodeExchange(std::move(authCode), verifier);
    } catch (const AuthError &) {
        failure = std::current_exception();
    }
    co_await m_storage->remove(verifierKey());
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_await m_keeper->replace(session,
                               recovery ? AuthChangeEvent::PasswordRecovery : AuthChangeEvent::SignedIn);
    co_return session;
}

// Sends the code with its verifier under grant_type=pkce. It touches neither storage nor keeper,
// so each caller does its own clean-up and announcement.
QCoro::Task<Session> AuthClient::requestCodeExchange(QString authCode, QString verifier) {
    const QJsonObject body{{QStringLiteral("auth_code"), authCode},
                           {QStringLiteral("code_verifier"), verifier}};
    const HttpResponse response =
        co_await request("POST", QStringLiteral("/token"),
                         queryItem(QStringLiteral("grant_type"), QStringLiteral("pkce")), body, std::nullopt);
    co_return Session::fromJson(jsonObject(response), nowSeconds());
}

QCoro::Task<Session> AuthClient::refreshSession() {
    co_await initialize();
    // Asks the keeper for a refresh rather than for a still-valid session as session() does.
    Session refreshed = co_await m_keeper->refresh();
    co_return refreshed;
}

QCoro::Task<Session> AuthClient::setSession(QString accessToken, QString refreshToken) {
    co_await initialize();
    // A token whose exp cannot be read gives 0 and so counts as expired below.
    const qint64 expiresAt = jwtExpiry(accessToken);
    // An expired or unreadable access token is never sent. The refresh token is exchanged at once
    // and the resulting session is stored.
    if (expiresAt <= nowSeconds()) {
        Session refreshed = co_await refreshWith(m_http, m_authUrl, refreshToken);
        co_await m_keeper->replace(refreshed, AuthChangeEvent::SignedIn);
        co_return refreshed;
    }
    // A live token is checked through GET /user, which also provides the user stored with it.
    const HttpResponse response =
        co_await request("GET", QStringLiteral("/user"), noQuery(), std::nullopt, accessToken);
    Session session;
    session.accessToken = accessToken;
    session.refreshToken = refreshToken;
    session.expiresAt = expiresAt;
    // The time left now: exp 5000 at now 4000 gives 1000.
    session.expiresIn = expiresAt - nowSeconds();
    session.user = User::fromJson(jsonObject(response));
    co_await m_keeper->replace(session, AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<User> AuthClient::fetchUser() {
    const std::optional<Session> current = co_await session();
    // Signed out throws sessionMissing rather than returning an empty user.
    if (!current) {
        throw AuthError::sessionMissing();
    }
    // The generation is read before the request, so updateUser can tell whether the session
    // changed while the request was out.
    const quint64 generation = m_keeper->generation();
    const HttpResponse response =
        co_await request("GET", QStringLiteral("/user"), noQuery(), std::nullopt, current->accessToken);
    User user = User::fromJson(jsonObject(response));
    // Only the user changes: the tokens may have been refreshed meanwhile, and a session that
    // was signed out or replaced stays so.
    co_await m_keeper->updateUser(user, generation);
    co_return user;
}

QCoro::Task<void> AuthClient::signOut(SignOutScope scope) {
    co_await initialize();
    // The session is read before the keeper removes it, so it can still be revoked on the server
    // afterwards.
    const std::optional<Session> current = currentSession();
    // Scope Others keeps this device signed in: the local session, the verifier and the attempts
    // stay, and only the server is asked.
    if (scope != SignOutScope::Others) {
        // A sign-in begun before signing out must not complete afterwards. The verifier goes before
        // the session does: once the signed-out event is out, the app may begin a new sign-in, whose
        // verifier must survive the rest of this sign-out. Losing it is harmless (it is single-use),
        // so a storage failure does not fail the sign-out.
        try {
            co_await m_storage->remove(verifierKey());
        } catch (const Error &error) {
            qCWarning(lcAuth) << "Could not remove the sign-in verifier:" << error.message();
        }
        try {
            co_await m_attempts->clear();
        } catch (const Error &error) {
            qCWarning(lcAuth) << "Could not remove the sign-in attempts:" << error.message();
        }
        // The local session goes before the server is asked, so that signing out works offline
        // too; a refresh still on its way finds the session replaced and drops its answer.
        co_await m_keeper->remove();
    }
    std::exception_ptr failure;
    // With no session, nothing is sent to the server and the call returns after the local steps.
    if (current) {
        try {
            co_await revoke(*current, scope);
        } catch (const Error &) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> AuthClient::revoke(Session session, SignOutScope scope) {
    const QString scopeName = scope == SignOutScope::Global  ? QStringLiteral("global")
                              : scope == SignOutScope::Local ? QStringLiteral("local")
                                                             : QStringLiteral("others");
    bool renewed = false;
    // A session near expiry is renewed before the logout call. If the refresh token turns out to
    // be refused, the session has ended and nothing is sent.
    if (session.expiresWithin(kExpiryMarginSeconds, nowSeconds())) {
        std::optional<Session> fresh = co_await renewForSignOut(session, scope);
        if (!fresh) {
            co_return;
        }
        session = std::move(*fresh);
        renewed = true;
    }
    // At most two logout calls: the first, plus one after a 401 or 403 when the token had not been
    // renewed yet. A session renewed up front gets no second try.
    for (;;) {
        bool refused = false;
        try {
            co_await request("POST", QStringLiteral("/logout"), queryItem(QStringLiteral("scope"), scopeName),
                             std::nullopt, session.accessToken);
            co_return;
        } catch (const AuthError &error) {
            // The server no longer has the session (or its user): it has ended already.
            if (error.status() == 404 || error.code() == QLatin1String("session_not_found") ||
                error.code() == QLatin1String("user_not_found")) {
                co_return;
            }
            // A token the server takes as expired (its clock ahead of ours) is renewed once.
            refused = !renewed && (error.status() == 401 || error.status() == 403);
            if (!refused) {
                throw;
            }
        }
        // Renewal after a refusal. A refused refresh token ends the loop quietly, and renewed =
        // true stops a third call.
        std::optional<Session> fresh = co_await renewForSignOut(session, scope);
        if (!fresh) {
            co_return;
        }
        session = std::move(*fresh);
        renewed = true;
    }
}

QCoro::Task<std::optional<Session>> AuthClient::renewForSignOut(Session session, SignOutScope scope) {
    try {
        if (scope == SignOutScope::Others) {
            // This session stays signed in: its renewal is kept as usual.
            Session kept = co_await m_keeper->refresh();
            co_return kept;
        }
        // The session is already gone here; the renewal only serves the revocation.
        Session fresh = co_await refreshWith(m_http, m_authUrl, session.refreshToken);
        co_return fresh;
    } catch (const AuthError &error) {
        // Only a refused refresh token becomes nullopt; network and other errors reach signOut as
        // its failure.
        if (!error.refusesRefreshToken()) {
            throw;
        }
        qCInfo(lcAuth) << "Sign-out: the server no longer knows the refresh token, so the session has ended";
    }
    co_return std::nullopt;
}

// Starting, rechecking and stopping the automatic refresh all belong to the keeper; these methods
// only forward.
void AuthClient::startAutoRefresh() {
    m_keeper->startAutoRefresh();
}

void AuthClient::recheckSession() {
    m_keeper->recheck();
}

void AuthClient::stopAutoRefresh() {
    m_keeper->stopAutoRefresh();
}

} // namespace supabase
