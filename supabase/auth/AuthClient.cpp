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
#include <QStringList>
#include <QTimer>
#include <QUrlQuery>
#include <chrono>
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

// A refusal of the refresh token itself: the token or its session is gone on the server, so the
// session cannot be renewed. Rate limits, server failures and anything else leave it usable.
bool refreshTokenIsDead(const AuthError &error) {
    static const QStringList deadCodes{
        QStringLiteral("session_not_found"),       QStringLiteral("session_expired"),
        QStringLiteral("refresh_token_not_found"), QStringLiteral("refresh_token_already_used"),
        QStringLiteral("invalid_grant"),
    };
    if (deadCodes.contains(error.code())) {
        return true;
    }
    return error.status() == 400 || error.status() == 401 || error.status() == 403;
}

bool isDeadRefusal(const std::exception_ptr &failure) {
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const AuthError &error) {
        return refreshTokenIsDead(error);
    } catch (...) {
        return false;
    }
}

bool accessTokenAlive(const Session &session) {
    return !session.expiresWithin(0, nowSeconds());
}

AuthError sessionMissing() {
    return AuthError(QStringLiteral("Auth session missing!"), QStringLiteral("session_missing"));
}

} // namespace

struct AuthClient::Impl : std::enable_shared_from_this<AuthClient::Impl> {
    using Clock = std::chrono::steady_clock;

    struct Pending {
        Notifier notifier;
        bool done = false;
        std::optional<Session> session;
        std::exception_ptr error;
    };

    // Null once the AuthClient is destroyed; coroutines still running then stop quietly.
    AuthClient *q;
    QUrl authUrl;
    QString storageKey;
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
    // Bumped whenever a sign-in or sign-out replaces the session, so that work begun for the
    // previous one (a refresh, a user fetch) does not write its result over the new state.
    quint64 generation = 0;
    std::shared_ptr<Pending> refreshing;
    QTimer refreshTimer;
    bool autoRefresh;
    std::optional<Clock::time_point> lastRefresh;
    int refreshFailures = 0;
    Clock::time_point retryNotBefore;
    // Storage writes run one at a time, each writing the latest in-memory state.
    bool persisting = false;
    quint64 persistRequested = 0;
    quint64 persistCompleted = 0;
    Notifier persistNotifier;

    Impl(AuthClient *owner, QUrl url, QString key, QString apiKey, AuthOptions authOptions,
         HttpOptions httpOptions)
        : q(owner), authUrl(std::move(url)), storageKey(std::move(key)), options(std::move(authOptions)),
          http(std::move(apiKey), std::move(httpOptions)), autoRefresh(options.autoRefreshToken) {
        storage = options.storage;
        if (!storage) {
            storage = options.persistSession
                          ? std::shared_ptr<SessionStorage>(std::make_shared<KeychainSessionStorage>())
                          : std::make_shared<MemorySessionStorage>();
        }
        refreshTimer.setSingleShot(true);
    }

    QString verifierKey() const { return storageKey + QStringLiteral("-code-verifier"); }

    std::optional<Session> current() const {
        QMutexLocker lock(&mutex);
        return session;
    }

    QCoro::Task<HttpResponse> request(QByteArray method, QString path,
                                      QList<std::pair<QString, QString>> query,
                                      std::optional<QJsonObject> body, std::optional<QString> jwt) {
        HttpRequest request;
        request.method = method;
        QUrl url = authUrl;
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
        const std::optional<Session> now = current();
        std::erase_if(subscribers, [](const auto &weak) {
            const auto stream = weak.lock();
            return !stream || stream->isClosed();
        });
        const auto live = subscribers;
        for (const auto &weak : live) {
            if (const auto stream = weak.lock()) {
                stream->push(AuthEvent{event, now});
            }
        }
    }

    void deliverInitial(const std::shared_ptr<EventStream<AuthEvent>> &stream) {
        stream->push(AuthEvent{AuthChangeEvent::InitialSession, current()});
        subscribers.push_back(stream);
    }

    void notifyChanged() {
        if (q) {
            emit q->sessionChanged();
        }
    }

    void setSession(std::optional<Session> value) {
        {
            QMutexLocker lock(&mutex);
            session = std::move(value);
        }
        scheduleRefresh();
        notifyChanged();
    }

    // A sign-in or sign-out: work begun for the previous session is stale, its failures forgotten.
    void startOver() {
        ++generation;
        refreshFailures = 0;
        lastRefresh.reset();
    }

    // Writes the in-memory session to storage (or removes it there when signed out). Writes run
    // one at a time and each takes the state of its own start, so the last change always wins
    // whatever order the storage finishes in. Storage failures are ignored: the in-memory
    // session still works for this run.
    QCoro::Task<void> persist() {
        const quint64 ticket = ++persistRequested;
        while (persisting) {
            co_await persistNotifier.wait();
        }
        if (persistCompleted >= ticket) {
            co_return;
        }
        persisting = true;
        const quint64 covered = persistRequested;
        const std::optional<Session> value = current();
        try {
            if (!value) {
                co_await storage->remove(storageKey);
            } else if (options.persistSession) {
                co_await storage->store(storageKey,
                                        QJsonDocument(value->toJson()).toJson(QJsonDocument::Compact));
            }
        } catch (const Error &) {
        }
        persistCompleted = covered;
        persisting = false;
        persistNotifier.notifyAll();
    }

    // newSignIn: the session replaces whatever was there (sign-in), rather than renewing it.
    QCoro::Task<void> saveSession(Session value, std::optional<AuthChangeEvent> event, bool newSignIn) {
        if (newSignIn) {
            startOver();
        }
        const quint64 own = generation;
        setSession(std::move(value));
        co_await persist();
        // A sign-out or another sign-in while storing makes this event stale.
        if (event && generation == own) {
            emitEvent(*event);
        }
    }

    QCoro::Task<void> removeSession() {
        const bool hadSession = current().has_value();
        startOver();
        const quint64 own = generation;
        setSession(std::nullopt);
        co_await persist();
        if (hadSession && generation == own) {
            emitEvent(AuthChangeEvent::SignedOut);
        }
    }

    void scheduleRefresh() {
        refreshTimer.stop();
        const std::optional<Session> now = current();
        if (!autoRefresh || !now) {
            return;
        }
        using std::chrono::milliseconds;
        const qint64 dueSeconds = now->expiresAt - kExpiryMarginSeconds - nowSeconds();
        milliseconds delay(std::max<qint64>(0, dueSeconds) * 1000 + 100);
        // Tokens living shorter than the margin are due at once after each refresh: space those
        // refreshes a tick apart instead of sending them back to back.
        if (dueSeconds <= 0 && lastRefresh) {
            const auto sinceLast = std::chrono::duration_cast<milliseconds>(Clock::now() - *lastRefresh);
            delay = std::max(delay, std::chrono::seconds(kRefreshTickSeconds) - sinceLast);
        }
        if (refreshFailures > 0) {
            delay = std::max(delay, std::chrono::duration_cast<milliseconds>(retryNotBefore - Clock::now()));
        }
        refreshTimer.start(std::max(delay, milliseconds(0)));
    }

    // A failed refresh that leaves the session in place: the next attempt waits 200 ms, doubling
    // with each failure up to one tick.
    void noteRefreshFailure() {
        refreshFailures = std::min(refreshFailures + 1, 16);
        const qint64 backoff =
            std::min<qint64>(200LL << std::min(refreshFailures - 1, 10), kRefreshTickSeconds * 1000);
        retryNotBefore = Clock::now() + std::chrono::milliseconds(backoff);
        scheduleRefresh();
    }

    bool backingOff() const { return refreshFailures > 0 && Clock::now() < retryNotBefore; }

    QCoro::Task<Session> refreshWith(QString refreshToken) {
        const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
        const HttpResponse response = co_await request(
            "POST", QStringLiteral("/token"),
            queryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token")), body, std::nullopt);
        co_return Session::fromJson(jsonObject(response), nowSeconds());
    }

    // Refreshes the current session; concurrent callers share one request. A dead refresh token
    // signs out; other failures keep the session and schedule a retry. If the session was
    // replaced (sign-out, another sign-in) while the answer was on its way, the answer is
    // dropped and the callers get the session now in place.
    QCoro::Task<Session> refresh() {
        if (const auto pending = refreshing) {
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
        const std::optional<Session> start = current();
        if (!start) {
            throw sessionMissing();
        }
        auto pending = std::make_shared<Pending>();
        refreshing = pending;
        const quint64 own = generation;
        std::optional<Session> refreshed;
        std::exception_ptr failure;
        try {
            refreshed = co_await refreshWith(start->refreshToken);
        } catch (...) {
            failure = std::current_exception();
        }
        if (generation != own) {
            pending->session = current();
            if (!pending->session) {
                pending->error = std::make_exception_ptr(sessionMissing());
            }
        } else if (refreshed) {
            refreshFailures = 0;
            lastRefresh = Clock::now();
            pending->session = refreshed;
            co_await saveSession(*refreshed, AuthChangeEvent::TokenRefreshed, false);
        } else {
            pending->error = failure;
            if (isDeadRefusal(failure)) {
                co_await removeSession();
            } else {
                noteRefreshFailure();
            }
        }
        if (refreshing == pending) {
            refreshing.reset();
        }
        pending->done = true;
        pending->notifier.notifyAll();
        if (pending->error) {
            std::rethrow_exception(pending->error);
        }
        Session result = *pending->session;
        co_return result;
    }

    // The timer's refresh. Started without an owner: holds the state until it ends.
    QCoro::Task<void> autoRefreshTick() {
        const auto self = shared_from_this();
        if (!q || !current()) {
            co_return;
        }
        try {
            co_await refresh();
        } catch (const Error &) {
            // refresh() has signed out or scheduled the retry.
        }
    }

    QCoro::Task<void> initialize() {
        const auto self = shared_from_this();
        if (initDone) {
            co_return;
        }
        if (initStarted) {
            while (!initDone) {
                co_await initNotifier.wait();
            }
            co_return;
        }
        initStarted = true;
        std::optional<Session> stored;
        try {
            const std::optional<QByteArray> bytes = co_await storage->load(storageKey);
            if (bytes) {
                stored = Session::fromJson(QJsonDocument::fromJson(*bytes).object(), nowSeconds());
            }
        } catch (const Error &) {
            stored.reset();
        }
        if (stored) {
            {
                QMutexLocker lock(&mutex);
                session = stored;
            }
            // A client destroyed meanwhile has no use for a fresh session.
            if (q && stored->expiresWithin(kExpiryMarginSeconds, nowSeconds())) {
                try {
                    co_await refresh();
                } catch (const Error &) {
                    // A dead refresh token has already dropped the session; after any other
                    // failure it stays and the timer tries again.
                }
            }
            scheduleRefresh();
            notifyChanged();
        }
        initDone = true;
        const auto waiting = std::exchange(awaitingInitial, {});
        for (const auto &weak : waiting) {
            if (const auto stream = weak.lock()) {
                deliverInitial(stream);
            }
        }
        initNotifier.notifyAll();
    }
};

AuthClient::AuthClient(QUrl authUrl, QString apiKey, AuthOptions options, HttpOptions httpOptions,
                       QObject *parent)
    : QObject(parent), m_authUrl(std::move(authUrl)) {
    m_storageKey = options.storageKey.isEmpty() ? defaultStorageKey(m_authUrl) : options.storageKey;
    d = std::make_shared<Impl>(this, m_authUrl, m_storageKey, std::move(apiKey), std::move(options),
                               std::move(httpOptions));
    connect(&d->refreshTimer, &QTimer::timeout, this, [this] { d->autoRefreshTick(); });
}

AuthClient::~AuthClient() {
    d->q = nullptr;
    d->autoRefresh = false;
    d->refreshTimer.stop();
}

bool AuthClient::isInitialized() const {
    return d->initDone;
}

QCoro::Task<void> AuthClient::initialize() {
    // Only the shared state is touched after the wait, so the client may go away meanwhile.
    const auto state = d;
    co_await state->initialize();
}

std::optional<Session> AuthClient::currentSession() const {
    return d->current();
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
    // A refresh failed a moment ago: while the token lives, use it rather than ask again.
    if (d->backingOff() && accessTokenAlive(*current)) {
        co_return current;
    }
    std::exception_ptr failure;
    try {
        Session refreshed = co_await d->refresh();
        co_return refreshed;
    } catch (const Error &) {
        failure = std::current_exception();
    }
    // A dead refresh token has signed the user out: there is no session to use.
    std::optional<Session> latest = currentSession();
    if (isDeadRefusal(failure) || !latest) {
        co_return latest;
    }
    // Otherwise the session stays: its token serves while it lives; an expired one must not
    // turn into a silent request without the user.
    if (accessTokenAlive(*latest)) {
        co_return latest;
    }
    std::rethrow_exception(failure);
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
            d->initialize();
        }
    }
    return stream;
}

QCoro::Task<Session> AuthClient::signInWithIdToken(QString provider, QString idToken,
                                                   std::optional<QString> nonce,
                                                   std::optional<QString> providerAccessToken) {
    co_await initialize();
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
    co_await d->saveSession(session, AuthChangeEvent::SignedIn, true);
    co_return session;
}

QCoro::Task<Session> AuthClient::signInWithPassword(QString email, QString password) {
    co_await initialize();
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("gotrue_meta_security"), QJsonObject()}};
    const HttpResponse response = co_await d->request(
        "POST", QStringLiteral("/token"), queryItem(QStringLiteral("grant_type"), QStringLiteral("password")),
        body, std::nullopt);
    Session session = Session::fromJson(Impl::jsonObject(response), nowSeconds());
    co_await d->saveSession(session, AuthChangeEvent::SignedIn, true);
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
                        errorCode.isEmpty() ? QStringLiteral("unspecified_code") : errorCode, 0,
                        error.isEmpty() ? QStringLiteral("unspecified_error") : error);
    }
    co_await initialize();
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
    co_await d->saveSession(session, recovery ? AuthChangeEvent::PasswordRecovery : AuthChangeEvent::SignedIn,
                            true);
    co_return session;
}

QCoro::Task<Session> AuthClient::exchangeCodeForSession(QString authCode) {
    co_await initialize();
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
    co_await d->saveSession(session, recovery ? AuthChangeEvent::PasswordRecovery : AuthChangeEvent::SignedIn,
                            true);
    co_return session;
}

QCoro::Task<Session> AuthClient::refreshSession() {
    co_await initialize();
    Session refreshed = co_await d->refresh();
    co_return refreshed;
}

QCoro::Task<Session> AuthClient::setSession(QString accessToken, QString refreshToken) {
    co_await initialize();
    const qint64 expiresAt = jwtExpiry(accessToken);
    if (expiresAt <= nowSeconds()) {
        Session refreshed = co_await d->refreshWith(refreshToken);
        co_await d->saveSession(refreshed, AuthChangeEvent::SignedIn, true);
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
    co_await d->saveSession(session, AuthChangeEvent::SignedIn, true);
    co_return session;
}

QCoro::Task<User> AuthClient::fetchUser() {
    const std::optional<Session> current = co_await session();
    if (!current) {
        throw sessionMissing();
    }
    const quint64 generation = d->generation;
    const HttpResponse response =
        co_await d->request("GET", QStringLiteral("/user"), noQuery(), std::nullopt, current->accessToken);
    User user = User::fromJson(Impl::jsonObject(response));
    // Only the user changes: the tokens may have been refreshed meanwhile, and a session that
    // was signed out or replaced stays so.
    std::optional<Session> latest = currentSession();
    if (latest && d->generation == generation) {
        latest->user = user;
        co_await d->saveSession(*latest, std::nullopt, false);
    }
    co_return user;
}

QCoro::Task<void> AuthClient::signOut(SignOutScope scope) {
    co_await initialize();
    const std::optional<Session> current = currentSession();
    // The local session goes first, so that signing out works offline too; a refresh still on
    // its way finds the session replaced and drops its answer.
    if (scope != SignOutScope::Others) {
        co_await d->removeSession();
    }
    std::exception_ptr failure;
    if (current) {
        const QString scopeName = scope == SignOutScope::Global  ? QStringLiteral("global")
                                  : scope == SignOutScope::Local ? QStringLiteral("local")
                                                                 : QStringLiteral("others");
        try {
            co_await d->request("POST", QStringLiteral("/logout"),
                                queryItem(QStringLiteral("scope"), scopeName), std::nullopt,
                                current->accessToken);
        } catch (const AuthError &error) {
            const bool gone = error.status() == 401 || error.status() == 403 || error.status() == 404 ||
                              error.code() == QLatin1String("session_not_found");
            if (!gone) {
                failure = std::current_exception();
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // A sign-in begun before signing out must not complete afterwards. Losing this is harmless
    // (the verifier is single-use), so a storage failure does not fail the sign-out.
    if (scope != SignOutScope::Others) {
        try {
            co_await d->storage->remove(d->verifierKey());
        } catch (const Error &) {
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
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
