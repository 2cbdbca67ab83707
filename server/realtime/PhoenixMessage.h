#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace plimzet::server {

// One Phoenix channel message. Version 1.0.0 of the protocol sends it as a JSON object
// {"join_ref","ref","topic","event","payload"}, version 2.0.0 as a JSON array
// [join_ref, ref, topic, event, payload]. The refs are echoed exactly as the client sent them
// (normally strings, or null).
struct PhoenixMessage {
    enum class Format { Object, Array };

    QJsonValue joinRef = QJsonValue::Null;
    QJsonValue ref = QJsonValue::Null;
    QString topic;
    QString event;
    QJsonObject payload;

    // Reads a text frame in either format; nullopt when it is not a well-formed message
    // (bad JSON, a topic or event that is not a string, a payload that is not an object).
    static std::optional<PhoenixMessage> parse(const QByteArray &frame, Format *format = nullptr);
    QByteArray serialize(Format format) const;

    // A reply to this message: same topic, refs echoed, payload {"status","response"}.
    PhoenixMessage reply(const QString &status, const QJsonObject &response) const;

    bool operator==(const PhoenixMessage &) const = default;
};

} // namespace plimzet::server
