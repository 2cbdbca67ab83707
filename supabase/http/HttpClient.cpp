#include "supabase/http/HttpClient.h"

#include "supabase/NetworkError.h"
#include "supabase/Version.h"

#include <QBuffer>
#include <QCoroNetworkReply>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>

namespace supabase {
namespace {

// Errors of the connection itself (codes below 100, among them the timeout and the abort) and a
// broken HTTP exchange, as opposed to the codes Qt derives from an HTTP error status.
bool isTransportError(QNetworkReply::NetworkError error) {
    return (error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError) ||
           error == QNetworkReply::ProtocolFailure;
}

} // namespace

HttpClient::HttpClient(QString apiKey, HttpOptions options)
    : m_apiKey(std::move(apiKey)), m_options(std::move(options)),
      m_manager(std::make_unique<QNetworkAccessManager>()) {}

HttpClient::~HttpClient() = default;

void HttpClient::setAccessTokenProvider(AccessTokenProvider provider) {
    QMutexLocker lock(&m_mutex);
    m_tokenProvider = std::move(provider);
}

bool HttpClient::isNewApiKey(const QString &key) {
    return key.startsWith(QLatin1String("sb_publishable_")) || key.startsWith(QLatin1String("sb_secret_"));
}

QCoro::Task<HttpRequest> HttpClient::prepare(HttpRequest request) const {
    for (const auto &[name, value] : m_options.headers.entries()) {
        if (!request.headers.contains(name)) {
            request.headers.set(name, value);
        }
    }
    if (!request.headers.contains("X-Client-Info")) {
        request.headers.set("X-Client-Info", kClientInfo);
    }
    if (!request.headers.contains("apikey")) {
        request.headers.set("apikey", m_apiKey.toUtf8());
    }
    if (!request.headers.contains("Authorization")) {
        AccessTokenProvider provider;
        {
            QMutexLocker lock(&m_mutex);
            provider = m_tokenProvider;
        }
        std::optional<QString> token;
        if (provider) {
            token = co_await provider();
        }
        if (!token && m_options.apiKeyAsBearer) {
            token = m_apiKey;
        }
        if (token) {
            request.headers.set("Authorization", "Bearer " + token->toUtf8());
        }
    }
    co_return request;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) const {
    HttpRequest prepared = co_await prepare(std::move(request));
    co_return co_await transmit(std::move(prepared));
}

QCoro::Task<HttpResponse> HttpClient::transmit(HttpRequest request) const {
    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers.entries()) {
        networkRequest.setRawHeader(name, value);
    }
    networkRequest.setTransferTimeout(static_cast<int>(m_options.timeout.count()));
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);

    // QNetworkAccessManager is bound to its thread; a call from another thread gets its own.
    // The coroutine resumes inside the reply's finished() emission: delete objects later, not here.
    const auto deleteLater = [](QObject *object) {
        if (object) {
            object->deleteLater();
        }
    };
    std::unique_ptr<QNetworkAccessManager, decltype(deleteLater)> ownManager(nullptr, deleteLater);
    QNetworkAccessManager *manager = m_manager.get();
    if (manager->thread() != QThread::currentThread()) {
        ownManager.reset(new QNetworkAccessManager);
        manager = ownManager.get();
    }
    auto *buffer = new QBuffer;
    buffer->setData(request.body);
    buffer->open(QIODevice::ReadOnly);
    std::unique_ptr<QNetworkReply, decltype(deleteLater)> reply(
        manager->sendCustomRequest(networkRequest, request.method, buffer), deleteLater);
    buffer->setParent(reply.get());
    co_await reply.get();

    // A status line alone does not make a response: a transport failure after it (connection
    // reset, transfer timeout, abort) leaves the body truncated. HTTP status errors (content and
    // server error codes) are responses like any other.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || isTransportError(reply->error())) {
        QString message = reply->errorString();
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            message = QStringLiteral("Request timed out after %1 ms: %2")
                          .arg(m_options.timeout.count())
                          .arg(request.url.toString(QUrl::RemoveQuery));
        }
        throw NetworkError(message, static_cast<int>(reply->error()));
    }
    HttpResponse response;
    response.status = status.toInt();
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        response.headers.append(name, value);
    }
    response.body = reply->readAll();
    co_return response;
}

} // namespace supabase
