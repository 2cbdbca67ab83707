#include "supabase/Client.h"

#include "supabase/Logging.h"

namespace supabase {
namespace {

QUrl serviceUrl(const QUrl &base, const QString &service) {
    QUrl url = base;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    url.setPath(path + service);
    return url;
}

// The signed-in user's token for the other modules, awaiting the auth start-up first. The auth
// client is held for the whole wait, and nothing is asked once the facade is gone.
QCoro::Task<std::optional<QString>> accessTokenOf(std::weak_ptr<AuthClient> weakAuth) {
    const std::shared_ptr<AuthClient> auth = weakAuth.lock();
    if (!auth) {
        co_return std::nullopt;
    }
    std::optional<QString> token = co_await auth->accessToken();
    co_return token;
}

// Runs the stored session's start-up to its end, keeping the auth client alive until then; a
// failure leaves it signed out, which the start-up itself reports to its event streams.
QCoro::Task<void> initializeAuth(std::shared_ptr<AuthClient> auth) {
    try {
        co_await auth->initialize();
    } catch (const std::exception &error) {
        qCWarning(lcAuth) << "Auth start-up failed:" << error.what();
    }
}

} // namespace

Client::Client(QUrl url, QString key, ClientOptions options)
    : m_url(std::move(url)), m_key(std::move(key)), m_options(std::move(options)) {}

Client::~Client() = default;

std::shared_ptr<HttpClient> Client::makeHttp(bool apiKeyAsBearer) {
    HttpOptions httpOptions;
    httpOptions.timeout = m_options.timeout;
    httpOptions.headers = m_options.headers;
    httpOptions.apiKeyAsBearer = apiKeyAsBearer;
    auto http = std::make_shared<HttpClient>(m_key, httpOptions);
    // The HTTP client lives on in copies of query builders: it holds the auth client weakly.
    auth();
    std::weak_ptr<AuthClient> weakAuth = m_auth;
    http->setAccessTokenProvider([weakAuth]() { return accessTokenOf(weakAuth); });
    return http;
}

AuthClient &Client::auth() {
    std::call_once(m_authOnce, [this] {
        HttpOptions httpOptions;
        httpOptions.timeout = m_options.timeout;
        httpOptions.headers = m_options.headers;
        m_auth = std::make_shared<AuthClient>(serviceUrl(m_url, QStringLiteral("/auth/v1")), m_key,
                                              m_options.auth, httpOptions);
        initializeAuth(m_auth);
    });
    return *m_auth;
}

PostgrestClient &Client::postgrest() {
    std::call_once(m_postgrestOnce, [this] {
        m_postgrest = std::make_unique<PostgrestClient>(serviceUrl(m_url, QStringLiteral("/rest/v1")),
                                                        makeHttp(true), m_options.schema);
    });
    return *m_postgrest;
}

PostgrestQueryBuilder Client::from(const QString &table) {
    return postgrest().from(table);
}

FunctionsClient &Client::functions() {
    std::call_once(m_functionsOnce, [this] {
        m_functions = std::make_unique<FunctionsClient>(serviceUrl(m_url, QStringLiteral("/functions/v1")),
                                                        makeHttp(!HttpClient::isNewApiKey(m_key)));
    });
    return *m_functions;
}

RealtimeClient &Client::realtime() {
    std::call_once(m_realtimeOnce, [this] {
        m_realtime = std::make_unique<RealtimeClient>(serviceUrl(m_url, QStringLiteral("/realtime/v1")),
                                                      m_key, m_options.realtime);
        AuthClient &authClient = auth();
        RealtimeClient *realtimeClient = m_realtime.get();
        // Every join first awaits the auth start-up and a valid session, so that it never carries
        // the key or a stored token that is about to expire.
        std::weak_ptr<AuthClient> weakAuth = m_auth;
        realtimeClient->setAccessTokenProvider([weakAuth]() { return accessTokenOf(weakAuth); });
        // Later changes (sign-in, refresh, sign-out) reach the joined channels at once.
        auto handOver = [&authClient, realtimeClient] {
            if (!authClient.isInitialized()) {
                return;
            }
            const auto session = authClient.currentSession();
            realtimeClient->setAuth(session ? std::optional<QString>(session->accessToken) : std::nullopt);
        };
        QObject::connect(&authClient, &AuthClient::sessionChanged, realtimeClient, handOver);
    });
    return *m_realtime;
}

std::shared_ptr<RealtimeChannel> Client::channel(const QString &name) {
    return realtime().channel(name);
}

QCoro::Task<void> Client::removeChannel(std::shared_ptr<RealtimeChannel> channel) {
    return realtime().removeChannel(std::move(channel));
}

} // namespace supabase
