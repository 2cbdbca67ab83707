#pragma once

#include "records/PlimzetSettings.h"

#include <QJsonObject>
#include <QObject>

namespace plimzet {

// One sent emoji burst, as stored in the plimzets table and delivered by realtime insertions.
struct Plimzet {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString from_user MEMBER from_user)
    Q_PROPERTY(QString to_user MEMBER to_user)
    Q_PROPERTY(QString emoji MEMBER emoji)
    Q_PROPERTY(PlimzetSettings settings MEMBER settings)
    Q_PROPERTY(QString created_at MEMBER created_at)

public:
    QString id;
    QString from_user;
    QString to_user;
    QString emoji;
    PlimzetSettings settings;
    QString created_at;

    static Plimzet fromJson(const QJsonObject &object);
    QJsonObject toJson() const;

    bool operator==(const Plimzet &) const = default;
};

} // namespace plimzet
