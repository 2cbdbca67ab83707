/*
 * Serves edge functions. handle takes the path after /functions/v1/, turns it into an SQL function
 * name through a cached list, then checks the method, the caller and the JSON body. It runs the
 * function in one pool transaction after assuming the caller's role. sqlName refreshes the list
 * through reload when a name is unknown, at most once a second, and makes lookups that arrive
 * during a reload wait for the reloaded signal. fromPg turns database errors into short JSON
 * answers without the server's own wording.
 */
#include "FunctionsApi.h"

#include "Caller.h"
#include "LiveSession.h"
#include "pg/PgError.h"
#include "pg/PgSql.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString prefix = u"/functions/v1/"_s;

HttpResponse failure(int status, const QString &code, const QString &message) {
    return HttpResponse::json(status, QJsonObject{{u"code"_s, code}, {u"message"_s, message}});
}

// What the caller reads when its function fails in the database.
HttpResponse fromPg(const PgError &error) {
    const QByteArray &state = error.sqlState;
    // "PT404" gives state.mid(2) = "404" and so status 404, with the hint as code or "error" when
    // the hint is empty. "PT200" or "PTabc" falls through to the classes below.
    if (state.startsWith("PT")) {
        bool ok = false;
        const int status = state.mid(2).toInt(&ok);
        if (ok && status >= 400 && status <= 599)
            return failure(status, error.hint.isEmpty() ? u"error"_s : error.hint, error.message);
    }
    // The database's own text names its types, tables and constraints: the caller gets a
    // sentence instead.
    if (state.startsWith("22") || state.startsWith("23") || state.startsWith("54") || state == "P0001")
        return failure(400, u"invalid_input"_s, u"The request holds a value that can’t be used."_s);
    if (state == "42501")
        return failure(403, u"forbidden"_s, u"You’re not allowed to do that."_s);
    // No SQLSTATE, class 08 (connection exception), serialization failure, deadlock or
    // administrator shutdown are all treated as worth retrying.
    if (state.isEmpty() || state.startsWith("08") || state == "40001" || state == "40P01" || state == "57P01")
        return failure(503, u"unavailable"_s, u"The server is busy. Please try again."_s);
    return failure(500, u"internal_error"_s, u"Something went wrong. Please try again."_s);
}

} // namespace

FunctionsApi::FunctionsApi(PgPool &pool, const ServerConfig &config, QObject *parent)
    : QObject(parent), m_pool(pool), m_jwtSecret(config.jwtSecret) {}

QCoro::Task<std::optional<QString>> FunctionsApi::sqlName(QString name) {
    // A known name is answered from the cache without touching the database; only unknown names
    // can wait or reload.
    if (!m_functions.contains(name)) {
        // Requests that arrive while the list is being read wait for that read: answering them
        // from the old (at start, empty) list would turn a burst of calls into 404s.
        if (m_reloading) {
            // The object may be destroyed while this lookup is suspended; then it reports the
            // function as not found.
            const QPointer<FunctionsApi> self(this);
            co_await qCoro(this, &FunctionsApi::reloaded);
            if (!self)
                co_return std::nullopt;
        } else if (!m_loadedAt.isValid() || m_loadedAt.elapsed() >= 1000) {
            co_await reload();
        }
    }
    const auto found = m_functions.constFind(name);
    if (found == m_functions.constEnd())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<void> FunctionsApi::reload() {
    m_reloading = true;
    // The clock starts when the read begins, so a failed read also counts toward the once-a-second
    // limit.
    m_loadedAt.start();
    // Only functions in schema edge with exactly one jsonb argument, returning one jsonb (not a
    // set), and executable by authenticated qualify.
    PgStatement list{"select p.proname from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
                     "where n.nspname = 'edge' and p.pronargs = 1 and p.proargtypes[0] = 'jsonb'::regtype "
                     "and p.prorettype = 'jsonb'::regtype and not p.proretset "
                     "and has_function_privilege('authenticated', p.oid, 'execute')"};
    std::exception_ptr failure;
    try {
        const PgResult result = co_await m_pool.exec(std::move(list));
        QHash<QString, QString> functions;
        for (int row = 0; row < result.rowCount(); ++row) {
            const QString sql = QString::fromUtf8(result.value(row, 0));
            // send_plimzet is listed as "send-plimzet"; a request that spells the name with
            // underscores is not found.
            functions.insert(QString(sql).replace(u'_', u'-'), sql);
        }
        // The list is replaced only after a successful read; a failure keeps the old one.
        m_functions = std::move(functions);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is cleared and the signal emitted before the rethrow, so lookups waiting on this
    // reload always resume.
    m_reloading = false;
    Q_EMIT reloaded();
    if (failure)
        std::rethrow_exception(failure);
}

void FunctionsApi::registerRoutes(Router &router) {
    router.addPrefix("*", prefix, [this](const HttpRequest &request) { return handle(request); });
}

QCoro::Task<HttpResponse> FunctionsApi::handle(HttpRequest request) {
    const QString name = request.path.mid(prefix.size());
    std::optional<QString> function;
    std::optional<PgError> listError;
    try {
        function = co_await sqlName(name);
    } catch (const PgError &e) {
        listError = e;
    }
    if (listError)
        co_return fromPg(*listError);
    // Existence is checked before the method, so an unknown name answers 404 whatever the method.
    if (!function)
        co_return failure(404, u"NOT_FOUND"_s, u"Requested function was not found"_s);
    if (request.method != "POST")
        co_return failure(405, u"method_not_allowed"_s, u"%1 only answers POST."_s.arg(name));

    const auto resolved = resolveCaller(request, m_jwtSecret, QDateTime::currentSecsSinceEpoch());
    const Caller *caller = std::get_if<Caller>(&resolved);
    // A token without a user, such as an anonymous key, is refused like no token at all.
    if (!caller || !caller->userId())
        co_return failure(401, u"not_signed_in"_s, u"Not signed in."_s);

    QJsonParseError parseError;
    // An empty body fails to parse and gets 400, as does a JSON array.
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !body.isObject())
        co_return failure(400, u"invalid_body"_s, u"The request body must be a JSON object."_s);

    // The caller's role is assumed first, then the call runs in the same transaction. The name is
    // quoted as an identifier, the body is passed as a parameter, and the result is cast to text
    // so the answer is the function's JSON verbatim.
    QList<PgStatement> statements{
        LiveSession::assumeCaller(*caller),
        {"select edge." + quoteIdentifier(*function) + "($1::jsonb)::text", {request.body}}};
    std::optional<PgError> error;
    try {
        const QList<PgResult> results = co_await m_pool.transaction(statements);
        co_return HttpResponse::text(200, results.constLast().value(0, 0), "application/json; charset=utf-8");
    } catch (const PgError &e) {
        error = e;
    }
    // A token whose session has ended is answered as one that expired.
    if (LiveSession::refused(*error))
        co_return failure(401, u"not_signed_in"_s, u"Not signed in."_s);
    co_return fromPg(*error);
}

} // namespace plimzet::server
