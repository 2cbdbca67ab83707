/*
 * Converts PhoenixMessage to and from a websocket text frame. A vsn starting with "1." selects the
 * JSON-object form, and any other vsn selects the five-element array form. An absent ref is
 * written as JSON null. On decode, a string or numeric ref becomes a string, and anything else
 * leaves it unset.
 */
#include "supabase/realtime/PhoenixMessage.h"

#include "supabase/DecodingError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace supabase {
namespace {

// An absent ref is written as null, not left out, so both forms always carry every field.
QJsonValue refValue(const std::optional<QString> &ref) {
    return ref ? QJsonValue(*ref) : QJsonValue(QJsonValue::Null);
}

// A numeric ref becomes its decimal string, so 7 reads as "7" and compares equal to the string
// refs the client sends. Null, a missing key or any other type gives nullopt.
std::optional<QString> refFrom(const QJsonValue &value) {
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        return QString::number(value.toInteger());
    }
    return std::nullopt;
}

} // namespace

QByteArray PhoenixMessage::encode(const QString &vsn) const {
    // Only a prefix check: "1.0.0" and "1.5" both pick the object form, and every other string,
    // including an empty one, picks the array form.
    if (vsn.startsWith(QLatin1String("1."))) {
        const QJsonObject object{{QStringLiteral("topic"), topic},
                                 {QStringLiteral("event"), event},
                                 {QStringLiteral("payload"), payload},
                                 {QStringLiteral("ref"), refValue(ref)},
                                 {QStringLiteral("join_ref"), refValue(joinRef)}};
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    const QJsonArray array{refValue(joinRef), refValue(ref), topic, event, payload};
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

PhoenixMessage PhoenixMessage::decode(const QByteArray &frame, const QString &vsn) {
    // Invalid JSON gives a null document, which fails both the object and the array check below
    // and so throws DecodingError.
    const QJsonDocument document = QJsonDocument::fromJson(frame);
    PhoenixMessage message;
    if (vsn.startsWith(QLatin1String("1."))) {
        if (!document.isObject()) {
            throw DecodingError(QStringLiteral("Realtime frame is not a JSON object"));
        }
        const QJsonObject object = document.object();
        message.joinRef = refFrom(object.value(QLatin1String("join_ref")));
        message.ref = refFrom(object.value(QLatin1String("ref")));
        message.topic = object.value(QLatin1String("topic")).toString();
        message.event = object.value(QLatin1String("event")).toString();
        // A payload that is not an object becomes an empty object instead of failing the decode.
        message.payload = object.value(QLatin1String("payload")).toObject();
        return message;
    }
    // array() of a non-array document is empty, so the size test below rejects it even though the
    // shape check comes second.
    const QJsonArray array = document.array();
    if (!document.isArray() || array.size() != 5) {
        throw DecodingError(QStringLiteral("Realtime frame is not a five-element array"));
    }
    message.joinRef = refFrom(array.at(0));
    message.ref = refFrom(array.at(1));
    message.topic = array.at(2).toString();
    message.event = array.at(3).toString();
    message.payload = array.at(4).toObject();
    return message;
}

} // namespace supabase
