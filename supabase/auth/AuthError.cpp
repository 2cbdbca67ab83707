/*
 * Builds AuthError values from auth-server answers and decides which of them mean a refresh token
 * can no longer be used. fromResponse takes the message and code from whichever JSON shape the
 * body has, falling back to the raw body or the status. refusesRefreshToken is what callers
 * consult to choose between signing out and retrying.
 */
#include "supabase/auth/AuthError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace supabase {

AuthError::AuthError(QString message, QString code, int status, QString oauthError)
    : Error(std::move(message)), m_code(std::move(code)), m_status(status),
      m_oauthError(std::move(oauthError)) {}

bool AuthError::refusesRefreshToken() const {
    static const QStringList deadCodes{
        QStringLiteral("session_not_found"),       QStringLiteral("session_expired"),
        QStringLiteral("refresh_token_not_found"), QStringLiteral("refresh_token_already_used"),
        QStringLiteral("invalid_grant"),
    };
    // Any 400, 401 or 403 counts as a refusal whatever its code. So a 429 or 500 without a listed
    // code gives false, while a 400 with code "validation_failed" gives true.
    return deadCodes.contains(m_code) || m_status == 400 || m_status == 401 || m_status == 403;
}

AuthError AuthError::sessionMissing() {
    return AuthError(QStringLiteral("Auth session missing!"), QStringLiteral("session_missing"));
}

AuthError AuthError::fromResponse(int status, const QByteArray &body, bool apiVersioned) {
    // A body that is not a JSON object yields an empty object, so every lookup below misses and
    // the message falls back to the body text or the status.
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    QString message;
    for (const char *key : {"msg", "message", "error_description", "error"}) {
        const QJsonValue value = json.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty()) {
            message = value.toString();
            break;
        }
    }
    if (message.isEmpty()) {
        message = body.isEmpty() ? QStringLiteral("Auth request failed with HTTP status %1").arg(status)
                                 : QString::fromUtf8(body);
    }
    // The versioned shape carries the code string in "code"; the legacy one in "error_code"
    // ("code" is then the HTTP status); the OAuth shape only has "error".
    QString code;
    const QJsonValue versionedCode = json.value(QLatin1String("code"));
    // In the legacy shape "code" is a number, so isString() fails and error_code is used:
    // {"code":400,"error_code":"bad_jwt"} gives "bad_jwt".
    if (apiVersioned && versionedCode.isString()) {
        code = versionedCode.toString();
    } else if (json.value(QLatin1String("error_code")).isString()) {
        code = json.value(QLatin1String("error_code")).toString();
    } else if (versionedCode.isString()) {
        code = versionedCode.toString();
    } else {
        code = json.value(QLatin1String("error")).toString();
    }
    return AuthError(message, code, status);
}

} // namespace supabase
