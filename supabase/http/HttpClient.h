#pragma once

#include "supabase/http/HttpOptions.h"
#include "supabase/http/HttpRequest.h"
#include "supabase/http/HttpResponse.h"

#include <QCoroTask>
#include <QMutex>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace supabase {

// Supplies the signed-in user's access token (refreshing it first when needed), or nothing.
using AccessTokenProvider = std::function<QCoro::Task<std::optional<QString>>()>;

// Sends HTTP requests with the headers every Supabase service expects:
// `apikey: <key>`, `Authorization: Bearer <access token or key>` and `X-Client-Info`, each only
// when the request does not set it already. Any HTTP status is a response; a transport
// failure or timeout throws NetworkError, also when it cuts a response short after its status
// line. Usable from any thread with an event loop.
class HttpClient {
public:
    explicit HttpClient(QString apiKey, HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    void setAccessTokenProvider(AccessTokenProvider provider);

    const QString &apiKey() const { return m_apiKey; }
    const HttpOptions &options() const { return m_options; }

    // The request as it goes on the wire, with the default headers added.
    QCoro::Task<HttpRequest> prepare(HttpRequest request) const;
    QCoro::Task<HttpResponse> send(HttpRequest request) const;

    // True for the non-JWT key formats `sb_publishable_…` and `sb_secret_…`.
    static bool isNewApiKey(const QString &key);

private:
    QCoro::Task<HttpResponse> transmit(HttpRequest request) const;

    QString m_apiKey;
    HttpOptions m_options;
    mutable QMutex m_mutex;
    AccessTokenProvider m_tokenProvider;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace supabase
