#include "supabase/Client.h"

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
    http->setAccessTokenProvider([this]() { return auth().accessToken(); });
    return http;
}

AuthClient &Client::auth() {
    std::call_once(m_authOnce, [this] {
        HttpOptions httpOptions;
        httpOptions.timeout = m_options.timeout;
        httpOptions.headers = m_options.headers;
        m_auth = std::make_unique<AuthClient>(serviceUrl(m_url, QStringLiteral("/auth/v1")), m_key,
                                              m_options.auth, httpOptions);
        QCoro::connect(m_auth->initialize(), m_auth.get(), [] {});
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
        auto handOver = [&authClient, realtimeClient] {
            const auto session = authClient.currentSession();
            realtimeClient->setAuth(session ? std::optional<QString>(session->accessToken) : std::nullopt);
        };
        handOver();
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
