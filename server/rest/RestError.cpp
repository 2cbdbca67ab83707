#include "RestError.h"

#include <QJsonObject>

namespace {
QJsonValue nullable(const std::optional<QString> &text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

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
    static const QByteArrayList serverClasses = {"09", "25", "2D", "38", "39", "3B", "40", "54",
                                                 "55", "57", "58", "F0", "HV", "P0", "XX"};
    if (state == "P0001")
        return 400;
    if (serverClasses.contains(cls) || state == "42P17")
        return 500;
    return 400;
}

} // namespace

RestError::RestError(int status, QString code, QString message, QJsonValue details,
                     std::optional<QString> hint)
    : std::runtime_error(message.toStdString()), status(status), code(std::move(code)),
      message(std::move(message)), details(std::move(details)), hint(std::move(hint)) {}

RestError RestError::parse(const QString &message, const QString &details) {
    return RestError(400, QStringLiteral("PGRST100"), message, details);
}

RestError RestError::unknownColumn(const QString &table, const QString &column) {
    return RestError(400, QStringLiteral("42703"),
                     QStringLiteral("column %1.%2 does not exist").arg(table, column));
}

RestError RestError::fromPg(const PgError &error, bool anonymous) {
    if (error.sqlState.isEmpty() || error.sqlState == "08006")
        return RestError(503, QStringLiteral("PGRST001"), QStringLiteral("Database connection lost."),
                         error.message);
    const auto text = [](const QString &value) { return value.isEmpty() ? QJsonValue() : QJsonValue(value); };
    const QJsonValue hint = text(error.hint);
    return RestError(statusForSqlState(error.sqlState, error.message, anonymous),
                     QString::fromUtf8(error.sqlState), error.message, text(error.detail),
                     hint.isString() ? std::optional<QString>(hint.toString()) : std::nullopt);
}

HttpResponse RestError::toResponse() const {
    HttpResponse response = HttpResponse::json(status, QJsonObject{{QStringLiteral("code"), code},
                                                                   {QStringLiteral("message"), message},
                                                                   {QStringLiteral("details"), details},
                                                                   {QStringLiteral("hint"), nullable(hint)}});
    response.setHeader("Proxy-Status", "PostgREST; error=" + code.toUtf8());
    if (status == 401 && code.startsWith(u"PGRST3"))
        response.setHeader("WWW-Authenticate", "Bearer error=\"invalid_token\", error_description=\"" +
                                                   message.toUtf8().replace('"', '\'').replace('\n', ' ') +
                                                   "\"");
    else if (status == 401)
        response.setHeader("WWW-Authenticate", "Bearer");
    return response;
}
