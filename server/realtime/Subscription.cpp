#include "Subscription.h"

#include <QJsonDocument>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

qint64 Subscription::idFor(const QJsonObject &config) {
    // FNV-1a over the compact JSON, whose keys Qt writes sorted, so key order does not matter.
    quint32 hash = 2166136261u;
    for (const char byte : QJsonDocument(config).toJson(QJsonDocument::Compact)) {
        hash ^= static_cast<quint8>(byte);
        hash *= 16777619u;
    }
    return hash & 0x7FFFFFF;
}

} // namespace plimzet::server
