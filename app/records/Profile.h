#pragma once

#include <QJsonObject>
#include <QObject>
#include <optional>

namespace plimzet {

// The signed-in user's own row of the profiles table; `email` may be the empty string.
struct Profile {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString email MEMBER email)
    Q_PROPERTY(QString handle MEMBER handle)
    Q_PROPERTY(QString display_name MEMBER display_name)
    Q_PROPERTY(QString avatar_url READ avatarUrlOrEmpty)
    Q_PROPERTY(QString created_at MEMBER created_at)

public:
    QString id;
    QString email;
    QString handle;
    QString display_name;
    std::optional<QString> avatar_url;
    QString created_at;

    static Profile fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    QString avatarUrlOrEmpty() const { return avatar_url.value_or(QString()); }

    bool operator==(const Profile &) const = default;
};

} // namespace plimzet
