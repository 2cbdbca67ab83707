#include "FunctionsApi.h"

#include "Caller.h"
#include "pg/PgError.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString prefix = QStringLiteral("/functions/v1/");

HttpResponse failure(int status, const QString &code, const QString &message) {
    return HttpResponse::json(
        status, QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}});
}

// What the caller reads when its function fails in the database.
HttpResponse fromPg(const PgError &error) {
    const QByteArray &state = error.sqlState;
    if (state.startsWith("PT")) {
        bool ok = false;
        const int status = state.mid(2).toInt(&ok);
        if (ok && status >= 400 && status <= 599)
            return failure(status, error.hint.isEmpty() ? QStringLiteral("error") : error.hint,
                           error.message);
    }
    // The database's own text names its types, tables and constraints: the caller gets a
    // sentence instead.
    if (state.startsWith("22") || state.startsWith("23") || state == "P0001")
        return failure(400, QStringLiteral("invalid_input"),
                       QStringLiteral("The request holds a value that can’t be used."));
    if (state == "42501")
        return failure(403, QStringLiteral("forbidden"), QStringLiteral("You’re not allowed to do that."));
    if (state.isEmpty() || state.startsWith("08") || state == "40001" || state == "40P01" || state == "57P01")
        return failure(503, QStringLiteral("unavailable"),
                       QStringLiteral("The server is busy. Please try again."));
    return failure(500, QStringLiteral("internal_error"),
                   QStringLiteral("Something went wrong. Please try again."));
}

} // namespace

FunctionsApi::FunctionsApi(PgPool &pool, const ServerConfig &config, QObject *parent)
    : QObject(parent), pool(pool), jwtSecret(config.jwtSecret) {}

const QStringList &FunctionsApi::names() {
    static const QStringList list = {QStringLiteral("send-friend-request"),
                                     QStringLiteral("respond-friend-request"),
                                     QStringLiteral("send-plimzet")};
    return list;
}

void FunctionsApi::registerRoutes(Router &router) {
    router.addPrefix("*", prefix, [this](const HttpRequest &request) { return handle(request); });
}

QCoro::Task<HttpResponse> FunctionsApi::handle(HttpRequest request) {
    const QString name = request.path.mid(prefix.size());
    if (!names().contains(name))
        co_return failure(404, QStringLiteral("NOT_FOUND"),
                          QStringLiteral("Requested function was not found"));
    if (request.method != "POST")
        co_return failure(405, QStringLiteral("method_not_allowed"),
                          QStringLiteral("%1 only answers POST.").arg(name));

    const auto resolved = resolveCaller(request, jwtSecret, QDateTime::currentSecsSinceEpoch());
    const Caller *caller = std::get_if<Caller>(&resolved);
    if (!caller || !caller->userId())
        co_return failure(401, QStringLiteral("not_signed_in"), QStringLiteral("Not signed in."));

    QJsonParseError parseError;
    const QJsonDocument body = QJsonDocument::fromJson(request.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !body.isObject())
        co_return failure(400, QStringLiteral("invalid_body"),
                          QStringLiteral("The request body must be a JSON object."));

    QByteArray function = name.toUtf8();
    function.replace('-', '_');
    QList<PgStatement> statements{{"select edge." + function + "($1::jsonb)::text", {request.body}}};
    std::optional<PgError> error;
    try {
        const QList<PgResult> results = co_await pool.transactionAs(caller->role, caller->claims, statements);
        co_return HttpResponse::text(200, results.constLast().value(0, 0), "application/json; charset=utf-8");
    } catch (const PgError &e) {
        error = e;
    }
    co_return fromPg(*error);
}
