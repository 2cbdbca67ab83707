#include "ProviderHttp.h"

#include "ProviderError.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <memory>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr qint64 kMaxBodyBytes = 1024 * 1024;

QNetworkRequest request(const QUrl &url, int timeoutMs) {
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", "plimzet-server");
    // A provider's answers are read once and never from a cookie it set.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    return request;
}

} // namespace

ProviderHttp::ProviderHttp(QNetworkAccessManager &network, int timeoutMs)
    : m_network(network), m_timeoutMs(timeoutMs) {}

QCoro::Task<ProviderHttp::Reply> ProviderHttp::get(QUrl url) {
    co_return co_await finish(m_network.get(request(url, m_timeoutMs)));
}

QCoro::Task<ProviderHttp::Reply> ProviderHttp::postForm(QUrl url, QByteArray form, Headers headers) {
    QNetworkRequest post = request(url, m_timeoutMs);
    post.setHeader(QNetworkRequest::ContentTypeHeader, "application/x-www-form-urlencoded");
    // The form carries the client's secret: it goes to the address the provider published and
    // nowhere a redirect might point.
    post.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : headers)
        post.setRawHeader(name, value);
    co_return co_await finish(m_network.post(post, form));
}

QCoro::Task<ProviderHttp::Reply> ProviderHttp::finish(QNetworkReply *started) {
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        started, [](QNetworkReply *r) { r->deleteLater(); });
    const QUrl url = reply->url();
    co_await reply.get();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An HTTP error status still has a body worth reading (an OAuth error); only a failure
    // without any answer is the provider being out of reach.
    if (!status.isValid())
        throw ProviderError(
            ProviderError::Kind::Unreachable,
            u"%1 could not be reached: %2"_s.arg(url.toString(QUrl::RemoveQuery), reply->errorString()));
    if (reply->bytesAvailable() > kMaxBodyBytes)
        throw ProviderError(ProviderError::Kind::Unreachable,
                            u"%1 answered more than 1 MiB"_s.arg(url.toString(QUrl::RemoveQuery)));
    co_return Reply{status.toInt(), reply->readAll(), reply->rawHeader("Cache-Control")};
}

} // namespace plimzet::server
