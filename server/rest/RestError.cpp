/*
 * Maps failures to PostgREST-style HTTP errors. statusForSqlState turns a PostgreSQL SQLSTATE, the
 * message text and whether the caller is anonymous into a status. The factories build RestError
 * values that carry a code, message, details and an optional hint. toResponse renders one of these
 * as a JSON body with a Proxy-Status header, plus WWW-Authenticate for 401.
 */
#include "RestError.h"

#include <QJsonObject>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {
// An absent hint becomes JSON null, so the hint key is always present in the body.
QJsonValue nullable(const std::optional<QString> &text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// Exact states are tested before their classes, so the order of the checks matters. 53400 returns
// 500 before class 53 could give 503, and P0001 returns 400 before class P0 could give 500.
// Anything unmatched falls through to 400; for example 54000 reaches it because class 54 is not in
// serverClasses.
int statusForSqlState(const QByteArray &state, const QString &message, bool anonymous) {
    const QByteArray cls = state.left(2);
    if (state == "23505" || state == "23503")
        return 409;
    if (state == "42501")
        return anonymous ? 401 : 403;
    if (state == "42P01" || state == "42883")
        return 404;
    if (state == "25006")
        return 405;
    // A PT state carries its own status: PT404 gives 404, while PT999 or PTxy gives 500.
    if (state.startsWith("PT")) {
        bool ok = false;
        const int status = state.mid(2).toInt(&ok);
        return ok && status >= 100 && status <= 599 ? status : 500;
    }
    if (state == "53400")
        return 500;
    if (cls == "08" || cls == "53" || state == "57P01")
        return 503;
    if (cls == "0L" || cls == "0P" || cls == "28")
        return 403;
    if (state == "22023" && message.startsWith(u"role ") && message.endsWith(u"does not exist"))
        return 401;
    if (state == "21000")
        return message.contains(u"requires a WHERE clause") ? 400 : 500;
    // Class 54 (a program limit: too many columns, a statement too complex) is reached by what
    // the query asks for, so it stays with the 400s below.
    static const QByteArrayList serverClasses = {"09", "25", "2D", "38", "39", "3B", "40",
                                                 "55", "57", "58", "F0", "HV", "P0", "XX"};
    if (state == "P0001")
        return 400;
    if (serverClasses.contains(cls) || state == "42P17")
        return 500;
    return 400;
}

} // namespace

RestError::RestError(int httpStatus, QString errorCode, QString text, QJsonValue errorDetails,
                     std::optional<QString> errorHint)
    : std::runtime_error(text.toStdString()), status(httpStatus), code(std::move(errorCode)),
      message(std::move(text)), details(std::move(errorDetails)), hint(std::move(errorHint)) {}

RestError RestError::parse(const QString &message, const QString &details) {
    return RestError(400, u"PGRST100"_s, message, details);
}

RestError RestError::unknownColumn(const QString &table, const QString &column) {
    return RestError(400, u"42703"_s, u"column %1.%2 does not exist"_s.arg(table, column));
}

// An empty SQLSTATE is treated like a lost connection, and its message goes into details. Empty
// detail and hint strings become JSON null rather than empty strings.
RestError RestError::fromPg(const PgError &error, bool anonymous) {
    if (error.sqlState.isEmpty() || error.sqlState == "08006")
        return RestError(503, u"PGRST001"_s, u"Database connection lost."_s, error.message);
    const auto text = [](const QString &value) { return value.isEmpty() ? QJsonValue() : QJsonValue(value); };
    const QJsonValue hint = text(error.hint);
    return RestError(statusForSqlState(error.sqlState, error.message, anonymous),
                     QString::fromUtf8(error.sqlState), error.message, text(error.detail),
                     hint.isString() ? std::optional<QString>(hint.toString()) : std::nullopt);
}

HttpResponse RestError::toResponse() const {
    HttpResponse response = HttpResponse::json(status, QJsonObject{{u"code"_s, code},
                                                                   {u"message"_s, message},
                                                                   {u"details"_s, details},
                                                                   {u"hint"_s, nullable(hint)}});
    // Every error names its code here, the same value as in the body.
    response.setHeader("Proxy-Status", "PostgREST; error=" + code.toUtf8());
    // Double quotes become single quotes and newlines become spaces, so the message cannot end the
    // quoted error_description early.
    if (status == 401 && code.startsWith(u"PGRST3"))
        response.setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"" +
                                                   message.toUtf8().replace('"', '\'').replace('\n', ' ') +
                                                   "\"");
    else if (status == 401)
        response.setHeader("WWW-Authenticate", "Bearer");
    return response;
}

} // namespace plimzet::server
