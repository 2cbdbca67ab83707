#pragma once

#include <QJsonObject>
#include <QString>

namespace plimzet {

// The answer of "send-plimzet": the new plimzet's id and timestamp.
struct SendResponse {
    QString id;
    QString created_at;

    static SendResponse fromJson(const QJsonObject &object);

    bool operator==(const SendResponse &) const = default;
};

} // namespace plimzet
