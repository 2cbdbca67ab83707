/*
 * Builds the reply payload and a log description from a received plimzet row.
 */
#include "Reply.h"

#include <QStringList>

QJsonObject replyBody(const QJsonObject &received, const std::optional<QString> &emoji) {
    QJsonObject body;
    body.insert(QStringLiteral("to_user_id"), received.value(QStringLiteral("from_user")));
    // A configured reply emoji replaces the received one; without it the received value is echoed
    // unchanged.
    body.insert(QStringLiteral("emoji"),
                emoji ? QJsonValue(*emoji) : received.value(QStringLiteral("emoji")));
    body.insert(QStringLiteral("settings"), received.value(QStringLiteral("settings")));
    return body;
}

QString describeSettings(const QJsonObject &settings) {
    QStringList parts;
    for (const QString &key :
         {QStringLiteral("intensity"), QStringLiteral("duration"), QStringLiteral("style")}) {
        const QString value = settings.value(key).toString();
        // Empty and non-string values are skipped, so {"intensity":"large","style":"burst"} gives
        // "large, burst".
        if (!value.isEmpty())
            parts.append(value);
    }
    return parts.join(QStringLiteral(", "));
}
