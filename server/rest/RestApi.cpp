/*
 * Answers every method under /rest/v1/ in the same steps. handle() authenticates the caller,
 * validates path, method and profile, and for reads tries the compiled-read cache keyed on the raw
 * request. execute() parses, compiles against the cached catalog and retries once on a fresh
 * catalog when the error may be stale. run() sends the role switch, the query and an optional
 * single-row check as one transaction. answer() turns the first result row into status, headers
 * and body.
 */
#include "RestApi.h"

#include "ContentRange.h"
#include "LiveSession.h"
#include "QueryParser.h"
#include "RestError.h"

#include <QDateTime>
#include <QJsonObject>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString prefix = u"/rest/v1/"_s;
const QByteArray singleObjectType = "application/vnd.pgrst.object+json";

// Raised inside the transaction after a write that must answer one object, when it touched any
// other number of rows (kept in plimzet.rows by the write, see Options::recordRows), so that the
// write is undone.
constexpr char singleRowCheck[] =
    "DO $$ BEGIN IF current_setting('plimzet.rows')::int8 <> 1 THEN "
    "RAISE SQLSTATE 'PT406' USING MESSAGE = current_setting('plimzet.rows'); END IF; END $$";

// Errors that may come from a catalog older than the schema: worth one reload and retry.
bool mayBeStale(const QString &code) {
    return code == u"PGRST205" || code == u"42703" || code == u"PGRST200" || code == u"PGRST204";
}

QByteArrayList headerValues(const HttpRequest &request, QByteArrayView name) {
    QByteArrayList values;
    // Header names match case-insensitively, and every occurrence is kept in request order, so
    // repeated Prefer headers all reach the parser.
    for (const auto &[key, value] : request.headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    return values;
}

HttpResponse callerError(const CallerError &error) {
    switch (error.kind) {
    // A missing key answers with a bare message and hint object and no error code. Expired tokens
    // get their own code. Every other kind shares PGRST301.
    case CallerError::Kind::NoKey: {
        HttpResponse response = HttpResponse::json(
            401, QJsonObject{{u"message"_s, error.message},
                             {u"hint"_s, u"No `apikey` request header or url param was found."_s}});
        return response;
    }
    case CallerError::Kind::Expired:
        return RestError(401, u"PGRST303"_s, error.message).toResponse();
    case CallerError::Kind::Malformed:
    case CallerError::Kind::BadSignature:
    case CallerError::Kind::NoRole:
        break;
    }
    return RestError(401, u"PGRST301"_s, error.message).toResponse();
}

} // namespace

RestApi::RestApi(PgPool &pool, const ServerConfig &config, QObject *parent)
    : QObject(parent), m_pool(pool), m_callers(config.jwtSecret), m_catalogs(pool) {}

void RestApi::registerRoutes(Router &router) {
    router.addPrefix("*", prefix, [this](const HttpRequest &request) { return handle(request); });
}

QCoro::Task<HttpResponse> RestApi::handle(HttpRequest http) {
    // The caller is resolved before anything else, so a request without a valid key gets 401 even
    // when its path or method is invalid.
    const auto resolved = m_callers.resolve(http, QDateTime::currentSecsSinceEpoch());
    if (const auto *error = std::get_if<CallerError>(&resolved))
        co_return callerError(*error);
    const Caller &caller = std::get<Caller>(resolved);
    try {
        Request request;
        request.method = http.method;
        request.table = http.path.mid(prefix.size());
        // A path that is empty or nested, e.g. "rpc/fn", is reported as an unknown function, with
        // "rpc/" stripped from the name.
        if (request.table.isEmpty() || request.table.contains(u'/')) {
            const QString function = request.table.startsWith(u"rpc/") ? request.table.mid(4) : request.table;
            throw RestError(404, u"PGRST202"_s,
                            u"Could not find the function public.%1 in the schema cache"_s.arg(function));
        }
        const bool read = request.method == "GET" || request.method == "HEAD";
        if (!read && request.method != "POST" && request.method != "PATCH" && request.method != "DELETE")
            throw RestError(405, u"PGRST117"_s,
                            u"Unsupported HTTP method: %1"_s.arg(QString::fromLatin1(request.method)));
        // Reads name the schema in Accept-Profile and writes in Content-Profile. Anything other
        // than "public" is refused.
        const QByteArray profile = http.header(read ? "accept-profile" : "content-profile");
        if (!profile.isEmpty() && profile != "public")
            throw RestError(406, u"PGRST106"_s, u"The schema must be one of the following: public"_s);
        request.preferences = RestPreferences::parse(headerValues(http, "prefer"));
        request.singleObject = http.header("accept").contains(singleObjectType);
        request.body = http.body;
        if (read) {
            // A read's key combines method, table, raw query and count preference, e.g. "GET
            // items?select=id#count". Two reads differing only in counting therefore never share a
            // compiled form.
            request.readKey = request.method + ' ' + request.table.toUtf8() + '?' + http.rawQuery +
                              (request.preferences.count ? "#count" : "");
            // loaded() is null before the first load, which makes find() miss. A hit skips both
            // parsing and compiling.
            if (const auto compiled = m_compiledReads.find(request.readKey, m_catalogs.loaded()))
                co_return co_await run(request, *compiled, caller);
        }
        request.query = QueryParser::parse(http.queryItems());
        co_return co_await execute(request, caller);
    } catch (const RestError &error) {
        co_return error.toResponse();
    } catch (const PgError &error) {
        // Loading the catalog failed: the database is unreachable or refused the reader.
        co_return RestError::fromPg(error, false).toResponse();
    }
}

QCoro::Task<HttpResponse> RestApi::execute(const Request &request, const Caller &caller) {
    std::shared_ptr<const Catalog> catalog = co_await m_catalogs.current();
    // co_await may not appear in a handler, so failures that call for a reload are kept and
    // acted on after it.
    CompiledQuery compiled;
    std::optional<RestError> stale;
    try {
        // A compile error outside the stale codes propagates as is. A stale one gets a reload and
        // one retry.
        compiled = compile(*catalog, request);
    } catch (const RestError &error) {
        if (!mayBeStale(error.code))
            throw;
        stale = error;
    }
    if (stale) {
        std::shared_ptr<const Catalog> fresh =
            co_await m_catalogs.refreshed(stale->code + u' ' + stale->message);
        // The same pointer means refreshed() judged a reload wasted and kept the catalog, so the
        // original error stands.
        if (fresh == catalog)
            throw *stale;
        // The retry is not caught, so an error against the fresh catalog reaches handle() as the
        // answer.
        compiled = compile(*fresh, request);
        catalog = fresh;
    }
    if (!request.readKey.isEmpty())
        m_compiledReads.insert(request.readKey, catalog, compiled);
    co_return co_await run(request, compiled, caller);
}

QCoro::Task<HttpResponse> RestApi::run(const Request &request, const CompiledQuery &compiled,
                                       const Caller &caller) {
    // The role switch comes first and the compiled statement second, which is why the answer reads
    // results.at(1).
    QList<PgStatement> statements{LiveSession::assumeCaller(caller), compiled.statement};
    const bool checkedWrite = request.singleObject && request.method != "GET" && request.method != "HEAD";
    if (checkedWrite)
        statements.append({singleRowCheck});
    QList<PgResult> results;
    std::optional<PgError> failure;
    try {
        results = co_await m_pool.transaction(statements);
    } catch (const PgError &error) {
        failure = error;
    }
    if (failure) {
        // The checks run in order: a refused session role, then the failed single-row check, then
        // the two states that suggest a dropped object.
        if (LiveSession::refused(*failure))
            throw RestError(401, u"PGRST303"_s, failure->message);
        if (checkedWrite && failure->sqlState == "PT406")
            throw RestError(406, u"PGRST116"_s, u"Cannot coerce the result to a single JSON object"_s,
                            u"The result contains %1 rows"_s.arg(failure->message));
        if (failure->sqlState == "42P01" || failure->sqlState == "42703")
            co_await m_catalogs.refreshed(QString::fromUtf8(failure->sqlState) + u' ' + failure->message);
        throw RestError::fromPg(*failure, caller.role == u"anon");
    }
    co_return answer(request, compiled, results.at(1));
}

CompiledQuery RestApi::compile(const Catalog &catalog, const Request &request) const {
    using Return = RestPreferences::Return;
    SqlCompiler compiler(catalog);
    SqlCompiler::Options options;
    options.count = request.preferences.count;
    if (request.method == "GET" || request.method == "HEAD") {
        // HEAD compiles without a body and GET with one.
        options.body = request.method == "GET";
        return compiler.read(request.table, request.query, options);
    }
    options.body = request.preferences.returnMode == Return::Representation;
    // recordRows makes the write store its row count in plimzet.rows, which singleRowCheck reads.
    options.recordRows = request.singleObject;
    if (request.method == "DELETE")
        return compiler.remove(request.table, request.query, options);
    const CatalogTable *table = catalog.table(request.table);
    // A write to an unknown table is compiled as a read only so the compiler raises its not-found
    // error, which is then eligible for a stale retry.
    if (!table)
        return compiler.read(request.table, request.query, options); // reports the unknown table
    if (request.method == "PATCH")
        return compiler.update(request.table, request.query,
                               SqlCompiler::writeBody(*table, request.body, false, request.query.columns),
                               options);
    switch (request.preferences.resolution) {
    case RestPreferences::Resolution::MergeDuplicates:
        options.conflict = SqlCompiler::Conflict::Merge;
        break;
    case RestPreferences::Resolution::IgnoreDuplicates:
        options.conflict = SqlCompiler::Conflict::Ignore;
        break;
    case RestPreferences::Resolution::None:
        break;
    }
    return compiler.insert(request.table, request.query,
                           SqlCompiler::writeBody(*table, request.body, true, request.query.columns),
                           options);
}

HttpResponse RestApi::answer(const Request &request, const CompiledQuery &compiled, const PgResult &result) {
    // The statement answers one row with the body (nullable) in column 0, the number of rows
    // returned in column 1 and the counted total (nullable) in column 2.
    const std::optional<QByteArray> body = result.optionalValue(0, 0);
    const qint64 page = result.value(0, 1).toLongLong();
    const std::optional<QByteArray> totalText = result.optionalValue(0, 2);
    const std::optional<qint64> total = totalText ? std::optional(totalText->toLongLong()) : std::nullopt;

    // This also covers single-object reads and any write the transaction check let through.
    if (request.singleObject && page != 1)
        throw RestError(406, u"PGRST116"_s, u"Cannot coerce the result to a single JSON object"_s,
                        u"The result contains %1 rows"_s.arg(page));

    HttpResponse response;
    const bool read = request.method == "GET" || request.method == "HEAD";
    if (read) {
        const qint64 lower = compiled.offset;
        // With offset 0 and no rows, upper is -1, so lower > upper and the header shows "*" for
        // the range.
        const qint64 upper = lower + page - 1;
        response.status = ContentRange::readStatus(lower, upper, total);
        // A 416 is only possible when a total was counted, so dereferencing it here is sound.
        if (response.status == 416)
            throw RestError(
                416, u"PGRST103"_s, u"Requested range not satisfiable"_s,
                u"An offset of %1 was requested, but there are only %2 rows."_s.arg(lower).arg(*total));
        response.setHeader("Content-Range", ContentRange::header(lower, upper, total));
    } else if (request.method == "PATCH") {
        response.status = body ? 200 : 204;
        response.setHeader("Content-Range", ContentRange::header(0, page - 1, total));
    } else {
        response.status = request.method == "POST" ? 201 : body ? 200 : 204;
        // POST and DELETE pass lower 1 and upper 0, which always prints "*" for the range,
        // followed by the total or "*".
        response.setHeader("Content-Range", ContentRange::header(1, 0, total));
    }
    const QByteArray applied = request.preferences.applied();
    if (!applied.isEmpty())
        response.setHeader("Preference-Applied", applied);
    if (body && request.method != "HEAD") {
        response.setHeader("Content-Type", request.singleObject
                                               ? singleObjectType + "; charset=utf-8"
                                               : QByteArray("application/json; charset=utf-8"));
        // The first and last byte are dropped to unwrap the one row the page check guaranteed.
        // HEAD never gets a body, yet a read still gets a JSON Content-Type.
        response.body = request.singleObject ? body->mid(1, body->size() - 2) : *body;
    } else if (read) {
        response.setHeader("Content-Type", "application/json; charset=utf-8");
    }
    return response;
}

} // namespace plimzet::server
