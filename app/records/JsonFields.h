#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace plimzet {

// Typed access to the keys of a JSON object under the records' presence rules: a required key
// that is missing or null, or any value of the wrong type, throws DecodingError; an optional key
// that is missing or null reads as absent.
namespace JsonFields {

// Parses bytes that must hold one JSON object.
QJsonObject parseObject(const QByteArray &json);

QString requiredString(const QJsonObject &object, const QString &key);
std::optional<QString> optionalString(const QJsonObject &object, const QString &key);
bool requiredBool(const QJsonObject &object, const QString &key);
QJsonObject requiredObject(const QJsonObject &object, const QString &key);
std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key);
QJsonArray requiredArray(const QJsonObject &object, const QString &key);
QJsonValue requiredValue(const QJsonObject &object, const QString &key);

// Enumerations travel as their raw strings.
template <typename E> E requiredEnum(const QJsonObject &object, const QString &key);
template <typename E> std::optional<E> optionalEnum(const QJsonObject &object, const QString &key);

// An embedded record under `key`, absent when the key is missing or null.
template <typename T> std::optional<T> optionalRecord(const QJsonObject &object, const QString &key);

void insertOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value);

// Decodes every element of a JSON array as a record; an answer that is not an array, a non-object
// element or one record that fails to decode fails the whole list.
template <typename T> QList<T> decodeList(const QJsonValue &answer);

} // namespace JsonFields

} // namespace plimzet

#include "records/DecodingError.h"
#include "records/PlimzetEnums.h"

namespace plimzet {

template <typename E> E JsonFields::requiredEnum(const QJsonObject &object, const QString &key) {
    return enumFromJson<E>(requiredValue(object, key));
}

template <typename E>
std::optional<E> JsonFields::optionalEnum(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return enumFromJson<E>(value);
}

template <typename T>
std::optional<T> JsonFields::optionalRecord(const QJsonObject &object, const QString &key) {
    const std::optional<QJsonObject> record = optionalObject(object, key);
    if (!record)
        return std::nullopt;
    return T::fromJson(*record);
}

template <typename T> QList<T> JsonFields::decodeList(const QJsonValue &answer) {
    if (!answer.isArray())
        throw DecodingError(QStringLiteral("Expected a JSON array of records"));
    const QJsonArray array = answer.toArray();
    QList<T> records;
    records.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            throw DecodingError(QStringLiteral("Expected a JSON object in the list"));
        records.append(T::fromJson(element.toObject()));
    }
    return records;
}

} // namespace plimzet
