/*
 * Reads and writes Phoenix channel frames. parse decodes the JSON, takes the array layout (exactly
 * five elements) or the object layout (fields by key), reports which one it saw through the
 * optional out-parameter, and passes the five fields to build, which checks their types and turns
 * missing refs into null. serialize writes either layout as compact JSON, and reply makes a
 * phx_reply that echoes this message's refs and topic.
 */
#include "PhoenixMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// A ref may be null, missing, a string or a number; a boolean, array or object ref makes the whole
// frame invalid.
bool isRef(const QJsonValue &value) {
    return value.isNull() || value.isUndefined() || value.isString() || value.isDouble();
}

// An absent ref becomes an explicit null, so serialize writes the key as null: a QJsonObject drops
// any key whose value is Undefined.
QJsonValue normalisedRef(const QJsonValue &value) {
    return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
}

std::optional<PhoenixMessage> build(const QJsonValue &joinRef, const QJsonValue &ref, const QJsonValue &topic,
                                    const QJsonValue &event, const QJsonValue &payload) {
    if (!isRef(joinRef) || !isRef(ref) || !topic.isString() || !event.isString())
        return std::nullopt;
    // A missing or null payload is accepted and becomes an empty object through toObject; any
    // other non-object rejects the frame.
    if (!payload.isObject() && !payload.isUndefined() && !payload.isNull())
        return std::nullopt;
    return PhoenixMessage{normalisedRef(joinRef), normalisedRef(ref), topic.toString(), event.toString(),
                          payload.toObject()};
}

} // namespace

std::optional<PhoenixMessage> PhoenixMessage::parse(const QByteArray &frame, Format *format) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(frame, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isArray()) {
        const QJsonArray array = document.array();
        // For example [null,"1","phoenix","heartbeat",{}] is accepted, while a four-element array
        // is refused before any field is looked at.
        if (array.size() != 5)
            return std::nullopt;
        // The format is written even if build then refuses the fields; callers use it only when a
        // message came back.
        if (format)
            *format = Format::Array;
        return build(array[0], array[1], array[2], array[3], array[4]);
    }
    if (document.isObject()) {
        const QJsonObject object = document.object();
        if (format)
            *format = Format::Object;
        // A missing key yields Undefined: the refs accept that, but a missing topic or event fails
        // build.
        return build(object.value(u"join_ref"), object.value(u"ref"), object.value(u"topic"),
                     object.value(u"event"), object.value(u"payload"));
    }
    return std::nullopt;
}

QByteArray PhoenixMessage::serialize(Format format) const {
    if (format == Format::Array)
        return QJsonDocument(QJsonArray{joinRef, ref, topic, event, payload}).toJson(QJsonDocument::Compact);
    return QJsonDocument(QJsonObject{{u"join_ref"_s, joinRef},
                                     {u"ref"_s, ref},
                                     {u"topic"_s, topic},
                                     {u"event"_s, event},
                                     {u"payload"_s, payload}})
        .toJson(QJsonDocument::Compact);
}

PhoenixMessage PhoenixMessage::reply(const QString &status, const QJsonObject &response) const {
    // Both refs are echoed so the client can match the reply to the request it sent.
    return PhoenixMessage{joinRef, ref, topic, u"phx_reply"_s,
                          QJsonObject{{u"status"_s, status}, {u"response"_s, response}}};
}

} // namespace plimzet::server
