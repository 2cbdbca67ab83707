#pragma once

#include "records/PlimzetEnums.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <optional>

namespace plimzet {

// One friend of the signed-in user: the friend's public profile plus the friendship's timestamp
// and presence (`online`, `platforms`), which serve for display only.
struct Friend {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString handle MEMBER handle)
    Q_PROPERTY(QString display_name MEMBER display_name)
    Q_PROPERTY(QString avatar_url READ avatarUrlOrEmpty)
    Q_PROPERTY(QString created_at MEMBER created_at)
    Q_PROPERTY(QString friended_at MEMBER friended_at)
    Q_PROPERTY(bool online MEMBER online)
    Q_PROPERTY(QStringList platforms READ platformsRaw)

public:
    QString id;
    QString handle;
    QString display_name;
    std::optional<QString> avatar_url;
    QString created_at;
    QString friended_at;
    bool online = false;
    QList<ClientPlatform> platforms;

    static Friend fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    QString avatarUrlOrEmpty() const { return avatar_url.value_or(QString()); }
    QStringList platformsRaw() const;

    bool operator==(const Friend &) const = default;
};

} // namespace plimzet
