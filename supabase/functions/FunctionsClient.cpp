/*
 * Builds and sends calls to named edge functions. request() places the function name under the
 * functions base URL and applies the region, Content-Type and caller headers. invoke only
 * serialises a JSON object compactly and delegates to invokeRaw. invokeRaw hands the built request
 * to the file-local run coroutine over the shared HttpClient, and run turns each kind of failure
 * into its own exception type.
 */
#include "supabase/functions/FunctionsClient.h"

#include "supabase/NetworkError.h"
#include "supabase/functions/FunctionsFetchError.h"
#include "supabase/functions/FunctionsHttpError.h"
#include "supabase/functions/FunctionsRelayError.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace supabase {
namespace {

// run takes the shared_ptr by value, so the coroutine frame keeps the HttpClient alive while it is
// suspended on send.
QCoro::Task<FunctionResponse> run(std::shared_ptr<HttpClient> http, HttpRequest request) {
    HttpResponse response;
    try {
        // Only NetworkError is caught and rewrapped as FunctionsFetchError; any other exception
        // from send passes through unchanged.
        response = co_await http->send(std::move(request));
    } catch (const NetworkError &error) {
        throw FunctionsFetchError(error.message());
    }
    // The relay header is tested before ok(), so an answer with both a non-2xx status and
    // x-relay-error: true becomes FunctionsRelayError, and a 2xx answer carrying it still throws.
    if (response.headers.value("x-relay-error") == QByteArray("true")) {
        throw FunctionsRelayError(response.status, response.body);
    }
    if (!response.ok()) {
        throw FunctionsHttpError(response.status, response.body);
    }
    co_return FunctionResponse{response.status, response.headers, response.body};
}

} // namespace

FunctionsClient::FunctionsClient(QUrl functionsUrl, std::shared_ptr<HttpClient> http)
    : m_functionsUrl(std::move(functionsUrl)), m_http(std::move(http)) {}

HttpRequest FunctionsClient::request(const QString &name, const QByteArray &body,
                                     const QByteArray &contentType,
                                     const FunctionInvokeOptions &options) const {
    HttpRequest request;
    request.method = options.method;
    request.url = m_functionsUrl;
    QString path = request.url.path();
    // Without the added slash the name would be glued to the last segment: "/functions/v1" plus
    // "hello" gives "/functions/v1/hello", not "/functions/v1hello".
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    request.url.setPath(path + name);
    // An empty region or "any" adds nothing; a region "r1" sends both the x-region header and the
    // query item forceFunctionRegion=r1.
    if (!options.region.isEmpty() && options.region != QLatin1String("any")) {
        request.headers.set("x-region", options.region.toUtf8());
        QUrlQuery query(request.url);
        query.addQueryItem(QStringLiteral("forceFunctionRegion"), options.region);
        request.url.setQuery(query);
    }
    // An empty content type sends no Content-Type header at all.
    if (!contentType.isEmpty()) {
        request.headers.set("Content-Type", contentType);
    }
    // Caller headers are applied last, so a same-named header replaces the x-region or
    // Content-Type set above.
    for (const auto &[header, value] : options.headers.entries()) {
        request.headers.set(header, value);
    }
    request.body = body;
    return request;
}

QCoro::Task<FunctionResponse> FunctionsClient::invoke(QString name, QJsonObject body,
                                                      FunctionInvokeOptions options) const {
    return invokeRaw(std::move(name), QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json",
                     std::move(options));
}

QCoro::Task<FunctionResponse> FunctionsClient::invokeRaw(QString name, QByteArray body,
                                                         QByteArray contentType,
                                                         FunctionInvokeOptions options) const {
    // The request is built before run starts, so the coroutine works on its own copy of the name,
    // body and options.
    return run(m_http, request(name, body, contentType, options));
}

} // namespace supabase
