#pragma once

#include <QJsonObject>
#include <QString>

namespace plimzet::server {

// A signed-in session as the token endpoints answer it: the session row, the refresh token that
// is current for it, and the user object of its owner.
struct SessionRecord {
    QString id;
    QString userId;
    qint64 createdAt = 0; // Unix seconds: when the user authenticated
    QString refreshToken;
    QJsonObject user;
};

} // namespace plimzet::server
