#include "RestError.h"

#include <QJsonObject>

namespace {
QJsonValue nullable(const std::optional<QString> &text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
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
    return RestError(400, QStringLiteral("42703"), QStringLiteral("column %1.%2 does not exist").arg(table, column));
}

HttpResponse RestError::toResponse() const {
    HttpResponse response = HttpResponse::json(status, QJsonObject{{QStringLiteral("code"), code},
                                                                   {QStringLiteral("message"), message},
                                                                   {QStringLiteral("details"), details},
                                                                   {QStringLiteral("hint"), nullable(hint)}});
    response.setHeader("Proxy-Status", "PostgREST; error=" + code.toUtf8());
    if (status == 401)
        response.setHeader("WWW-Authenticate",
                           "Bearer error=\"invalid_token\", error_description=\"" + message.toUtf8() + "\"");
    return response;
}
