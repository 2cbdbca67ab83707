#include "supabase/auth/AuthClient.h"

#include "supabase/DecodingError.h"
#include "supabase/NetworkError.h"
#include "supabase/Notifier.h"
#include "supabase/auth/AuthError.h"
#include "supabase/auth/KeychainSessionStorage.h"
#include "supabase/auth/MemorySessionStorage.h"
#include "supabase/auth/Pkce.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>
#include <QUrlQuery>
#include <vector>

namespace supabase {
namespace {

qint64 nowSeconds() {
    return QDateTime::currentSecsSinceEpoch();
}

QString defaultStorageKey(const QUrl &url) {
    return QStringLiteral("sb-") + url.host().section(QLatin1Char('.'), 0, 0) + QStringLiteral("-auth-token");
}

// encodeURIComponent: everything but A–Z a–z 0–9 - _ . ! ~ * ' ( ) is percent-encoded.
QString encodeComponent(const QString &value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "!*'()"));
}

// Query and fragment parameters of a redirect address; the query wins. "+" is a space.
QHash<QString, QString> redirectParams(const QUrl &url) {
    QHash<QString, QString> params;
    for (const QString &part : {url.fragment(QUrl::FullyEncoded), url.query(QUrl::FullyEncoded)}) {
        for (const QString &pair : part.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            const qsizetype eq = pair.indexOf(QLatin1Char('='));
            auto decode = [](QString text) {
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
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3) {
        return 0;
    }
    const QByteArray payload = QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding);
    return QJsonDocument::fromJson(payload).object().value(QLatin1String("exp")).toInteger();
}

QList<std::pair<QString, QString>> noQuery() {
    return {};
}

QList<std::pair<QString, QString>> queryItem(const QString &key, const QString &value) {
    return {{key, value}};
}

bool isServerRefusal(const AuthError &error) {
    return error.status() >= 400 && error.status() < 500;
}

} // namespace

struct AuthClient::Impl {
    struct Pending {
        Notifier notifier;
        bool done = false;
        std::optional<Session> session;
        std::exception_ptr error;
    };

    AuthClient *q;
    AuthOptions options;
    HttpClient http;
    std::shared_ptr<SessionStorage> storage;
    mutable QMutex mutex;
    std::optional<Session> session;
    bool initStarted = false;
    bool initDone = false;
    Notifier initNotifier;
    std::vector<std::weak_ptr<EventStream<AuthEvent>>> subscribers;
    std::vector<std::weak_ptr<EventStream<AuthEvent>>> awaitingInitial;
    std::shared_ptr<Pending> refreshing;
    QTimer refreshTimer;
    int refreshFailures = 0;
    bool autoRefresh;

    Impl(AuthClient *owner, QString apiKey, AuthOptions authOptions, HttpOptions httpOptions)
        : q(owner), options(std::move(authOptions)), http(std::move(apiKey), std::move(httpOptions)),
          autoRefresh(options.autoRefreshToken) {
        storage = options.storage;
        if (!storage) {
            storage = options.persistSession
                          ? std::shared_ptr<SessionStorage>(std::make_shared<KeychainSessionStorage>())
                          : std::make_shared<MemorySessionStorage>();
        }
        refreshTimer.setSingleShot(true);
    }

    QString verifierKey() const { return q->m_storageKey + QStringLiteral("-code-verifier"); }

    QCoro::Task<HttpResponse> request(QByteArray method, QString path,
                                      QList<std::pair<QString, QString>> query,
                                      std::optional<QJsonObject> body, std::optional<QString> jwt) {
        HttpRequest request;
        request.method = method;
        QUrl url = q->m_authUrl;
        url.setPath(url.path() + path);
        if (!query.isEmpty()) {
            QUrlQuery urlQuery;
            urlQuery.setQueryItems(query);
            url.setQuery(urlQuery);
        }
        request.url = url;
        request.headers.set("X-Supabase-Api-Version", "2024-01-01");
        if (body) {
            request.headers.set("Content-Type", "application/json;charset=UTF-8");
            request.body = QJsonDocument(*body).toJson(QJsonDocument::Compact);
        }
        if (jwt) {
            request.headers.set("Authorization", "Bearer " + jwt->toUtf8());
        }
        HttpResponse response = co_await http.send(std::move(request));
        if (!response.ok()) {
            throw AuthError::fromResponse(response.status, response.body,
                                          response.headers.contains("X-Supabase-Api-Version"));
        }
        co_return response;
    }

    static QJsonObject jsonObject(const HttpResponse &response) {
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        if (!document.isObject()) {
            throw DecodingError(QStringLiteral("Auth answer is not a JSON object"));
        }
        return document.object();
    }

    void emitEvent(AuthChangeEvent event) {
        const std::optional<Session> current = q->currentSession();
        std::erase_if(subscribers, [](const auto &weak) {
            const auto stream = weak.lock();
            return !stream || stream->isClosed();
        });
        const auto live = subscribers;
        for (const auto &weak : live) {
            if (const auto stream = weak.lock()) {
                stream->push(AuthEvent{event, current});
            }
        }
    }

    void deliverInitial(const std::shared_ptr<EventStream<AuthEvent>> &stream) {
        stream->push(AuthEvent{AuthChangeEvent::InitialSession, q->currentSession()});
        subscribers.push_back(stream);
    }

    void setSession(std::optional<Session> value) {
        {
            QMutexLocker lock(&mutex);
            session = std::move(value);
        }
        scheduleRefresh();
        emit q->sessionChanged();
    }

    QCoro::Task<void> saveSession(Session value, std::optional<AuthChangeEvent> event) {
        setSession(value);
        if (options.persistSession) {
            try {
                co_await storage->store(q->m_storageKey,
                                        QJsonDocument(value.toJson()).toJson(QJsonDocument::Compact));
            } catch (const Error &) {
                // The session still works for this run; only its persistence failed.
            }
        }
        if (event) {
            emitEvent(*event);
        }
    }

    QCoro::Task<void> removeSession() {
        const bool hadSession = q->currentSession().has_value();
        setSession(std::nullopt);
        try {
            co_await storage->remove(q->m_storageKey);
        } catch (const Error &) {
        }
        if (hadSession) {
            emitEvent(AuthChangeEvent::SignedOut);
        }
    }

    void scheduleRefresh() {
        refreshTimer.stop();
        const std::optional<Session> current = q->currentSession();
        if (!autoRefresh || !current) {
            return;
        }
        const qint64 due = current->expiresAt - kExpiryMarginSeconds - nowSeconds();
        refreshTimer.start(std::chrono::milliseconds(std::max<qint64>(0, due) * 1000 + 100));
    }

    // The timer's refresh: network failures retry with backoff (while the token still
    // lives); a refusal by the server signs out (inside refreshSession).
    QCoro::Task<void> autoRefreshTick() {
        try {
            co_await q->refreshSession();
            refreshFailures = 0;
        } catch (const AuthError &) {
        } catch (const Error &) {
            refreshFailures = std::min(refreshFailures + 1, 6);
            if (q->currentSession()) {
                refreshTimer.start(std::chrono::milliseconds(1000 << refreshFailures));
            }
        }
    }

    QCoro::Task<Session> refreshWith(QString refreshToken) {
        const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
        const HttpResponse response = co_await request(
            "POST", QStringLiteral("/token"),
            queryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token")), body, std::nullopt);
        co_return Session::fromJson(jsonObject(response), nowSeconds());
    }
};

AuthClient::AuthClient(QUrl authUrl, QString apiKey, AuthOptions options, HttpOptions httpOptions,
                       QObject *parent)
    : QObject(parent), m_authUrl(std::move(authUrl)) {
    m_storageKey = options.storageKey.isEmpty() ? defaultStorageKey(m_authUrl) : options.storageKey;
    d = std::make_unique<Impl>(this, std::move(apiKey), std::move(options), std::move(httpOptions));
    connect(&d->refreshTimer, &QTimer::timeout, this, [this] { d->autoRefreshTick(); });
}

AuthClient::~AuthClient() = default;

bool AuthClient::isInitialized() const {
    return d->initDone;
}

QCoro::Task<void> AuthClient::initialize() {
    if (d->initDone) {
        co_return;
    }
    if (d->initStarted) {
        while (!d->initDone) {
            co_await d->initNotifier.wait();
        }
        co_return;
    }
    d->initStarted = true;
    std::optional<Session> stored;
    try {
        const std::optional<QByteArray> bytes = co_await d->storage->load(m_storageKey);
        if (bytes) {
            stored = Session::fromJson(QJsonDocument::fromJson(*bytes).object(), nowSeconds());
        }
    } catch (const Error &) {
        stored.reset();
    }
    if (stored) {
        {
            QMutexLocker lock(&d->mutex);
            d->session = stored;
        }
        if (stored->expiresWithin(kExpiryMarginSeconds, nowSeconds())) {
            try {
                co_await refreshSession();
            } catch (const Error &) {
                // A refusal has already dropped the session; on a network failure it stays
                // and the timer tries again.
            }
        }
        d->scheduleRefresh();
        emit sessionChanged();
    }
    d->initDone = true;
    const auto waiting = std::exchange(d->awaitingInitial, {});
    for (const auto &weak : waiting) {
        if (const auto stream = weak.lock()) {
            d->deliverInitial(stream);
        }
    }
    d->initNotifier.notifyAll();
}

std::optional<Session> AuthClient::currentSession() const {
    QMutexLocker lock(&d->mutex);
    return d->session;
}

std::optional<User> AuthClient::currentUser() const {
    QMutexLocker lock(&d->mutex);
    return d->session ? std::optional<User>(d->session->user) : std::nullopt;
}

QCoro::Task<std::optional<Session>> AuthClient::session() {
    co_await initialize();
    const std::optional<Session> current = currentSession();
    if (!current || !current->expiresWithin(kExpiryMarginSeconds, nowSeconds())) {
        co_return current;
    }
    try {
        co_return co_await refreshSession();
    } catch (const NetworkError &) {
        // Offline: a token that has not expired yet still serves.
        if (current->expiresWithin(0, nowSeconds())) {
            throw;
        }
        co_return current;
    } catch (const AuthError &) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> AuthClient::accessToken() {
    const std::optional<Session> current = co_await session();
    co_return current ? std::optional<QString>(current->accessToken) : std::nullopt;
}

std::shared_ptr<EventStream<AuthEvent>> AuthClient::events() {
    auto stream = std::make_shared<EventStream<AuthEvent>>();
    if (d->initDone) {
        d->deliverInitial(stream);
    } else {
        d->awaitingInitial.push_back(stream);
        if (!d->initStarted) {
            initialize();
        }
    }
    return stream;
}

QCoro::Task<Session> AuthClient::signInWithIdToken(QString provider, QString idToken,
                                                   std::optional<QString> nonce,
                                                   std::optional<QString> providerAccessToken) {
    QJsonObject body{{QStringLiteral("provider"), provider},
                     {QStringLiteral("id_token"), idToken},
                     {QStringLiteral("gotrue_meta_security"), QJsonObject()}};
    if (nonce) {
        body.insert(QStringLiteral("nonce"), *nonce);
    }
    if (providerAccessToken) {
        body.insert(QStringLiteral("access_token"), *providerAccessToken);
    }
    const HttpResponse response = co_await d->request(
        "POST", QStringLiteral("/token"), queryItem(QStringLiteral("grant_type"), QStringLiteral("id_token")),
        body, std::nullopt);
    Session session = Session::fromJson(Impl::jsonObject(response), nowSeconds());
    co_await d->saveSession(session, AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<Session> AuthClient::signInWithPassword(QString email, QString password) {
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("gotrue_meta_security"), QJsonObject()}};
    const HttpResponse response = co_await d->request(
        "POST", QStringLiteral("/token"), queryItem(QStringLiteral("grant_type"), QStringLiteral("password")),
        body, std::nullopt);
    Session session = Session::fromJson(Impl::jsonObject(response), nowSeconds());
    co_await d->saveSession(session, AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<QUrl> AuthClient::getOAuthSignInUrl(QString provider, QUrl redirectTo, QString scopes,
                                                QList<std::pair<QString, QString>> queryParams) {
    const QString verifier = Pkce::generateVerifier();
    co_await d->storage->store(d->verifierKey(), verifier.toUtf8());
    if (redirectTo.isEmpty()) {
        redirectTo = d->options.redirectTo;
    }
    QStringList query{QStringLiteral("provider=") + encodeComponent(provider)};
    if (!redirectTo.isEmpty()) {
        query.append(QStringLiteral("redirect_to=") +
                     encodeComponent(redirectTo.toString(QUrl::FullyEncoded)));
    }
    if (!scopes.isEmpty()) {
        query.append(QStringLiteral("scopes=") + encodeComponent(scopes));
    }
    query.append(QStringLiteral("code_challenge=") + encodeComponent(Pkce::challenge(verifier)));
    query.append(QStringLiteral("code_challenge_method=s256"));
    for (const auto &[key, value] : queryParams) {
        query.append(encodeComponent(key) + QLatin1Char('=') + encodeComponent(value));
    }
    QUrl url = m_authUrl;
    url.setPath(url.path() + QStringLiteral("/authorize"));
    url.setQuery(query.join(QLatin1Char('&')), QUrl::StrictMode);
    co_return url;
}

QCoro::Task<Session> AuthClient::sessionFromUrl(QUrl url) {
    const QHash<QString, QString> params = redirectParams(url);
    const QString error = params.value(QStringLiteral("error"));
    const QString description = params.value(QStringLiteral("error_description"));
    const QString errorCode = params.value(QStringLiteral("error_code"));
    if (params.contains(QStringLiteral("error")) || params.contains(QStringLiteral("error_description")) ||
        params.contains(QStringLiteral("error_code"))) {
        throw AuthError(description.isEmpty()
                            ? QStringLiteral("Error in URL with unspecified error_description")
                            : description,
                        !errorCode.isEmpty() ? errorCode
                        : !error.isEmpty()   ? error
                                             : QStringLiteral("unspecified_code"));
    }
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
    if (accessToken.isEmpty() || refreshToken.isEmpty() || expiresIn <= 0 ||
        params.value(QStringLiteral("token_type")).isEmpty()) {
        throw AuthError(QStringLiteral("No session defined in URL"),
                        QStringLiteral("implicit_grant_redirect"));
    }
    const HttpResponse response =
        co_await d->request("GET", QStringLiteral("/user"), noQuery(), std::nullopt, accessToken);
    Session session;
    session.accessToken = accessToken;
    session.refreshToken = refreshToken;
    session.tokenType = params.value(QStringLiteral("token_type"));
    session.expiresIn = expiresIn;
    const qint64 expiresAt = params.value(QStringLiteral("expires_at")).toLongLong();
    session.expiresAt = expiresAt > 0 ? expiresAt : nowSeconds() + expiresIn;
    if (params.contains(QStringLiteral("provider_token"))) {
        session.providerToken = params.value(QStringLiteral("provider_token"));
    }
    session.user = User::fromJson(Impl::jsonObject(response));
    const bool recovery = params.value(QStringLiteral("type")) == QLatin1String("recovery");
    co_await d->saveSession(session,
                            recovery ? AuthChangeEvent::PasswordRecovery : AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<Session> AuthClient::exchangeCodeForSession(QString authCode) {
    const std::optional<QByteArray> stored = co_await d->storage->load(d->verifierKey());
    if (!stored || stored->isEmpty()) {
        throw AuthError(QStringLiteral("PKCE code verifier not found in storage."),
                        QStringLiteral("pkce_code_verifier_not_found"));
    }
    // A verifier ending in "/recovery" belongs to a password-recovery link.
    QString verifier = QString::fromUtf8(*stored);
    const bool recovery = verifier.endsWith(QLatin1String("/recovery"));
    if (recovery) {
        verifier.chop(9);
    }
    // The verifier is single-use: it goes whatever the outcome.
    HttpResponse response;
    std::exception_ptr failure;
    try {
        const QJsonObject body{{QStringLiteral("auth_code"), authCode},
                               {QStringLiteral("code_verifier"), verifier}};
        response = co_await d->request("POST", QStringLiteral("/token"),
                                       queryItem(QStringLiteral("grant_type"), QStringLiteral("pkce")), body,
                                       std::nullopt);
    } catch (const AuthError &) {
        failure = std::current_exception();
    }
    co_await d->storage->remove(d->verifierKey());
    if (failure) {
        std::rethrow_exception(failure);
    }
    Session session = Session::fromJson(Impl::jsonObject(response), nowSeconds());
    co_await d->saveSession(session,
                            recovery ? AuthChangeEvent::PasswordRecovery : AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<Session> AuthClient::refreshSession() {
    if (const auto pending = d->refreshing) {
        while (!pending->done) {
            co_await pending->notifier.wait();
        }
        if (pending->error) {
            std::rethrow_exception(pending->error);
        }
        // A copy: QCoro moves from the co_return operand, and other waiters read it too.
        Session shared = *pending->session;
        co_return shared;
    }
    const std::optional<Session> current = currentSession();
    if (!current) {
        throw AuthError(QStringLiteral("Auth session missing!"), QStringLiteral("session_missing"));
    }
    auto pending = std::make_shared<Impl::Pending>();
    d->refreshing = pending;
    bool refused = false;
    try {
        Session refreshed = co_await d->refreshWith(current->refreshToken);
        pending->session = refreshed;
        d->refreshing.reset();
        co_await d->saveSession(refreshed, AuthChangeEvent::TokenRefreshed);
    } catch (const AuthError &error) {
        pending->error = std::current_exception();
        refused = isServerRefusal(error);
    } catch (...) {
        pending->error = std::current_exception();
    }
    d->refreshing.reset();
    // The server refused the refresh token: this session is over.
    if (refused) {
        co_await d->removeSession();
    }
    pending->done = true;
    pending->notifier.notifyAll();
    if (pending->error) {
        std::rethrow_exception(pending->error);
    }
    Session result = *pending->session;
    co_return result;
}

QCoro::Task<Session> AuthClient::setSession(QString accessToken, QString refreshToken) {
    const qint64 expiresAt = jwtExpiry(accessToken);
    if (expiresAt <= nowSeconds()) {
        Session refreshed = co_await d->refreshWith(refreshToken);
        co_await d->saveSession(refreshed, AuthChangeEvent::SignedIn);
        co_return refreshed;
    }
    const HttpResponse response =
        co_await d->request("GET", QStringLiteral("/user"), noQuery(), std::nullopt, accessToken);
    Session session;
    session.accessToken = accessToken;
    session.refreshToken = refreshToken;
    session.expiresAt = expiresAt;
    session.expiresIn = expiresAt - nowSeconds();
    session.user = User::fromJson(Impl::jsonObject(response));
    co_await d->saveSession(session, AuthChangeEvent::SignedIn);
    co_return session;
}

QCoro::Task<User> AuthClient::fetchUser() {
    std::optional<Session> current = co_await session();
    if (!current) {
        throw AuthError(QStringLiteral("Auth session missing!"), QStringLiteral("session_missing"));
    }
    const HttpResponse response =
        co_await d->request("GET", QStringLiteral("/user"), noQuery(), std::nullopt, current->accessToken);
    current->user = User::fromJson(Impl::jsonObject(response));
    co_await d->saveSession(*current, std::nullopt);
    co_return current->user;
}

QCoro::Task<void> AuthClient::signOut(SignOutScope scope) {
    co_await initialize();
    const std::optional<Session> current = currentSession();
    // The local session goes first, so that signing out works offline too.
    if (scope != SignOutScope::Others) {
        co_await d->removeSession();
        co_await d->storage->remove(d->verifierKey());
    }
    if (!current) {
        co_return;
    }
    const QString scopeName = scope == SignOutScope::Global  ? QStringLiteral("global")
                              : scope == SignOutScope::Local ? QStringLiteral("local")
                                                             : QStringLiteral("others");
    try {
        co_await d->request("POST", QStringLiteral("/logout"), queryItem(QStringLiteral("scope"), scopeName),
                            std::nullopt, current->accessToken);
    } catch (const AuthError &error) {
        const bool gone = error.status() == 401 || error.status() == 403 || error.status() == 404 ||
                          error.code() == QLatin1String("session_not_found");
        if (!gone) {
            throw;
        }
    }
}

void AuthClient::startAutoRefresh() {
    d->autoRefresh = true;
    d->scheduleRefresh();
}

void AuthClient::stopAutoRefresh() {
    d->autoRefresh = false;
    d->refreshTimer.stop();
}

} // namespace supabase
