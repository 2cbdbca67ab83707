/*
 * Creates AuthError values and renders them as JSON responses. OAuth errors always become a 400
 * with error and error_description. HTTP errors use the body shape that the request's
 * x-supabase-api-version header selects, and they also carry x-sb-error-code.
 */
#include "AuthError.h"

#include <QDate>
#include <QJsonObject>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// Versions are dates; anything unparsable counts as the initial (legacy) version.
bool wantsVersion20240101(const HttpRequest &request) {
    // Only ISO dates are accepted: 2024-01-01 or 2024-06-30 select the new shape, while
    // 2023-12-31, a missing header or unparsable text select the legacy one.
    const QDate version =
        QDate::fromString(QString::fromLatin1(request.header("x-supabase-api-version")), Qt::ISODate);
    return version.isValid() && version >= QDate(2024, 1, 1);
}

} // namespace

AuthError::AuthError(Kind errorKind, int httpStatus, const QString &errorCode, const QString &text)
    : std::runtime_error(text.toStdString()), kind(errorKind), status(httpStatus), code(errorCode),
      message(text) {}

AuthError AuthError::http(int status, const QString &code, const QString &message) {
    return AuthError(Kind::Http, status, code, message);
}

AuthError AuthError::oauth(const QString &error, const QString &description) {
    return AuthError(Kind::OAuth, 400, error, description);
}

HttpResponse AuthError::toResponse(const HttpRequest &request) const {
    if (kind == Kind::OAuth)
        return HttpResponse::json(400, QJsonObject{{"error", code}, {"error_description", message}});
    HttpResponse response;
    if (wantsVersion20240101(request)) {
        response = HttpResponse::json(status, QJsonObject{{"code", code}, {"message", message}});
        response.setHeader("X-Supabase-Api-Version", "2024-01-01");
    } else {
        // The legacy body puts the numeric status in code, for example
        // {"code":400,"error_code":"validation_failed","msg":...}.
        response =
            HttpResponse::json(status, QJsonObject{{"code", status}, {"error_code", code}, {"msg", message}});
    }
    response.setHeader("x-sb-error-code", code.toUtf8());
    return response;
}

} // namespace plimzet::server
