#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QUrl>
#include <utility>

namespace plimzet::server {

// The requests the server itself makes to identity providers: a GET of a document and a POST of
// a form (never following a redirect, as the form holds the client's secret). Each gives up after
// `timeoutMs`. A network failure, a timeout or an answer over 1 MiB
// throws ProviderError(Unreachable); any HTTP status is returned for the caller to judge.
class ProviderHttp {
public:
    struct Reply {
        int status = 0;
        QByteArray body;
        QByteArray cacheControl;
    };
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    explicit ProviderHttp(QNetworkAccessManager &network, int timeoutMs = 10000);

    QCoro::Task<Reply> get(QUrl url);
    QCoro::Task<Reply> postForm(QUrl url, QByteArray form, Headers headers);

private:
    QCoro::Task<Reply> finish(QNetworkReply *reply);

    QNetworkAccessManager &m_network;
    int m_timeoutMs;
};

} // namespace plimzet::server
