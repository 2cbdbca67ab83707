/*
 * Turns a PostgREST error answer into a PostgrestError. When the body is not a JSON object, or has
 * no string message, the raw body becomes the message.
 */
#include "supabase/postgrest/PostgrestError.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace supabase {
namespace {

// Returns nothing for missing, null or non-string values, so details and hint stay unset rather
// than empty.
std::optional<QString> optionalText(const QJsonValue &value) {
    if (value.isString()) {
        return value.toString();
    }
    return std::nullopt;
}

} // namespace

PostgrestError::PostgrestError(QString message, QString code, std::optional<QString> details,
                               std::optional<QString> hint, int status)
    : Error(std::move(message)), m_code(std::move(code)), m_details(std::move(details)),
      m_hint(std::move(hint)), m_status(status) {}

PostgrestError PostgrestError::fromResponse(int status, const QByteArray &body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        return PostgrestError(QString::fromUtf8(body), {}, std::nullopt, std::nullopt, status);
    }
    const QJsonObject object = document.object();
    const QJsonValue message = object.value(QLatin1String("message"));
    // A missing or non-string code becomes an empty string, since QJsonValue::toString() returns
    // an empty string for such values.
    return PostgrestError(message.isString() ? message.toString() : QString::fromUtf8(body),
                          object.value(QLatin1String("code")).toString(),
                          optionalText(object.value(QLatin1String("details"))),
                          optionalText(object.value(QLatin1String("hint"))), status);
}

} // namespace supabase
