/*
 * Adds the cross-origin headers. preflight builds a no-content answer that allows any origin and
 * the listed methods, echoes the headers the browser requests or falls back to the fixed list, and
 * lets the browser cache it for 3600 seconds. apply adds the origin and the exposed headers to
 * other answers.
 */
#include "Cors.h"

namespace plimzet::server::Cors {

namespace {

constexpr char kMethods[] = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";
constexpr char kHeaders[] =
    "authorization, x-client-info, apikey, content-type, prefer, range, accept-profile, content-profile, "
    "x-supabase-api-version, x-upsert";
constexpr char kExpose[] = "Content-Range, Content-Location, Location, X-Supabase-Api-Version";

} // namespace

HttpResponse preflight(const HttpRequest &request) {
    HttpResponse answer = HttpResponse::noContent();
    // Echoing the requested list allows whatever headers the browser names.
    const QByteArray requested = request.header("access-control-request-headers");
    answer.setHeader("Access-Control-Allow-Origin", "*")
        .setHeader("Access-Control-Allow-Methods", kMethods)
        .setHeader("Access-Control-Allow-Headers", requested.isEmpty() ? QByteArray(kHeaders) : requested)
        .setHeader("Access-Control-Max-Age", "3600");
    return answer;
}

void apply(HttpResponse &response) {
    for (const auto &header : std::as_const(response.headers)) {
        // The match ignores case, so an answer that sets its own origin keeps it and also gets no
        // exposed headers.
        if (header.first.compare("access-control-allow-origin", Qt::CaseInsensitive) == 0)
            return;
    }
    response.headers.append({QByteArray("Access-Control-Allow-Origin"), QByteArray("*")});
    response.headers.append({QByteArray("Access-Control-Expose-Headers"), QByteArray(kExpose)});
}

} // namespace plimzet::server::Cors
