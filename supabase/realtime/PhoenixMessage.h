#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

namespace supabase {

// One Phoenix channel message, and its two text serialisations:
// vsn 1.0.0 {"topic","event","payload","ref","join_ref"}; vsn 2.0.0 [join_ref, ref, topic, event, payload].
struct PhoenixMessage {
    std::optional<QString> joinRef;
    std::optional<QString> ref;
    QString topic;
    QString event;
    QJsonObject payload;

    QByteArray encode(const QString &vsn) const;
    // Throws DecodingError for a frame of neither shape.
    static PhoenixMessage decode(const QByteArray &frame, const QString &vsn);
    bool operator==(const PhoenixMessage &) const = default;
};

} // namespace supabase
