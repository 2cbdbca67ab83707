#pragma once

#include "supabase/auth/User.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace supabase {

// A GoTrue token response: access token, refresh token, expiry and the user.
struct Session {
    QString accessToken;
    QString tokenType = QStringLiteral("bearer");
    QString refreshToken;
    qint64 expiresIn = 0;
    qint64 expiresAt = 0; // Unix seconds
    std::optional<QString> providerToken;
    std::optional<QString> providerRefreshToken;
    User user;

    // Throws DecodingError unless access_token, refresh_token, expires_in and user are present.
    // A missing expires_at is computed as nowSeconds + expires_in.
    static Session fromJson(const QJsonObject &json, qint64 nowSeconds);
    QJsonObject toJson() const;

    // True when fewer than marginSeconds are left before expiresAt.
    bool expiresWithin(qint64 marginSeconds, qint64 nowSeconds) const;
    bool operator==(const Session &) const = default;
};

} // namespace supabase
