#include "InvokeEdge.h"

#include "ApiError.h"
#include "PlimzetError.h"
#include "SupabaseClient.h"
#include "supabase/functions/FunctionsHttpError.h"

#include <QJsonDocument>
#include <QStringDecoder>

namespace {

std::optional<PlimzetError> errorFromBody(const QByteArray &body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject()) {
        try {
            const ApiError apiError = ApiError::fromJson(document.object());
            if (apiError.message && !apiError.message->isEmpty())
                return PlimzetError(*apiError.message, apiError.code);
        } catch (const DecodingError &) {
            // A body of another shape is shown as text below.
        }
    }
    if (body.isEmpty())
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(body);
    if (utf8.hasError())
        return std::nullopt;
    return PlimzetError(text);
}

} // namespace

std::exception_ptr mapFunctionsError(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const supabase::FunctionsHttpError &httpError) {
        if (std::optional<PlimzetError> mapped = errorFromBody(httpError.body()))
            return std::make_exception_ptr(*mapped);
    } catch (...) {
    }
    return error;
}

QCoro::Task<QByteArray> invokeEdgeForBody(QString name, QJsonObject body) {
    try {
        // Every argument is a named object: g++ 12 corrupts the heap when a non-trivial temporary
        // (a default argument included) lives in a co_await expression.
        const supabase::FunctionInvokeOptions defaults;
        auto pending = supabaseClient().functions().invoke(std::move(name), std::move(body), defaults);
        const supabase::FunctionResponse response = co_await pending;
        co_return response.body;
    } catch (const supabase::FunctionsHttpError &) {
        std::rethrow_exception(mapFunctionsError(std::current_exception()));
    }
}

QCoro::Task<void> invokeEdge(QString name, QJsonObject body) {
    auto pending = invokeEdgeForBody(std::move(name), std::move(body));
    co_await pending;
}
