#pragma once

#include "supabase/functions/FunctionInvokeOptions.h"
#include "supabase/functions/FunctionResponse.h"
#include "supabase/http/HttpClient.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <memory>

namespace supabase {

// Client of the edge functions at <project>/functions/v1/<name>.
// Failures, checked in this order: no answer → FunctionsFetchError; `x-relay-error: true` →
// FunctionsRelayError; non-2xx → FunctionsHttpError (status and body bytes).
class FunctionsClient {
public:
    FunctionsClient(QUrl functionsUrl, std::shared_ptr<HttpClient> http);

    // JSON body, Content-Type: application/json.
    QCoro::Task<FunctionResponse> invoke(QString name, QJsonObject body,
                                         FunctionInvokeOptions options = {}) const;
    // Raw body with the given Content-Type (nothing sent when the body is empty and the type too).
    QCoro::Task<FunctionResponse> invokeRaw(QString name, QByteArray body, QByteArray contentType,
                                            FunctionInvokeOptions options = {}) const;

    HttpRequest request(const QString &name, const QByteArray &body, const QByteArray &contentType,
                        const FunctionInvokeOptions &options) const;

private:
    QUrl m_functionsUrl;
    std::shared_ptr<HttpClient> m_http;
};

} // namespace supabase
