#include "backend/InvokeEdge.h"

#include "backend/EdgeError.h"
#include "backend/SupabaseClient.h"
#include "supabase/functions/FunctionsHttpError.h"

namespace plimzet {

QCoro::Task<QByteArray> invokeEdgeForBody(QString name, QJsonObject body) {
    try {
        // Every argument is a named object: g++ 12 corrupts the heap when a non-trivial temporary
        // (a default argument included) lives in a co_await expression.
        const supabase::FunctionInvokeOptions defaults;
        auto pending = supabaseClient().functions().invoke(std::move(name), std::move(body), defaults);
        const supabase::FunctionResponse response = co_await pending;
        co_return response.body;
    } catch (const supabase::FunctionsHttpError &httpError) {
        if (std::optional<PlimzetError> mapped = edgeErrorFromBody(httpError.body()))
            throw *mapped;
        throw;
    }
}

QCoro::Task<void> invokeEdge(QString name, QJsonObject body) {
    auto pending = invokeEdgeForBody(std::move(name), std::move(body));
    co_await pending;
}

} // namespace plimzet
