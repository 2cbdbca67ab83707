/*
 * Implements the JsonFields accessors. Each one looks up the key, treats missing and null alike
 * through isAbsent, and then checks the JSON type, throwing a DecodingError whose message names
 * the key. Required accessors build on requiredValue, so absence is reported as a missing key
 * before any type check. Optional ones return nullopt when the key is absent but still throw on a
 * present value of the wrong type.
 */
#include "records/JsonFields.h"

#include "records/DecodingError.h"

#include <QJsonDocument>

namespace plimzet {

namespace {

// QJsonObject::value gives undefined for a missing key, and null stands for an explicit JSON null;
// both count as absent.
bool isAbsent(const QJsonValue &value) {
    return value.isUndefined() || value.isNull();
}

DecodingError missingKey(const QString &key) {
    return DecodingError(QStringLiteral("Missing required key \"%1\"").arg(key));
}

// For key "id" and "a string", the message reads: Key "id" is not a string.
DecodingError wrongType(const QString &key, const char *expected) {
    return DecodingError(QStringLiteral("Key \"%1\" is not %2").arg(key, QLatin1String(expected)));
}

} // namespace

namespace JsonFields {

QJsonObject parseObject(const QByteArray &json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // A parse failure yields a null document, so it is reported here with the parser's own text.
    // Valid JSON such as [1,2] passes this check and fails the object check below.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(QStringLiteral("The answer is not JSON: %1").arg(error.errorString()));
    if (!document.isObject())
        throw DecodingError(QStringLiteral("The answer is not a JSON object"));
    return document.object();
}

QJsonValue requiredValue(const QJsonObject &object, const QString &key) {
    QJsonValue value = object.value(key);
    if (isAbsent(value))
        throw missingKey(key);
    return value;
}

QString requiredString(const QJsonObject &object, const QString &key) {
    const QJsonValue value = requiredValue(object, key);
    if (!value.isString())
        throw wrongType(key, "a string");
    return value.toString();
}

std::optional<QString> optionalString(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isString())
        throw wrongType(key, "a string");
    return value.toString();
}

bool requiredBool(const QJsonObject &object, const QString &key) {
    const QJsonValue value = requiredValue(object, key);
    if (!value.isBool())
        throw wrongType(key, "a boolean");
    return value.toBool();
}

QJsonObject requiredObject(const QJsonObject &object, const QString &key) {
    const QJsonValue value = requiredValue(object, key);
    if (!value.isObject())
        throw wrongType(key, "an object");
    return value.toObject();
}

std::optional<QJsonObject> optionalObject(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isObject())
        throw wrongType(key, "an object");
    return value.toObject();
}

QJsonArray requiredArray(const QJsonObject &object, const QString &key) {
    const QJsonValue value = requiredValue(object, key);
    if (!value.isArray())
        throw wrongType(key, "an array");
    return value.toArray();
}

// An absent value writes nothing rather than null; the optional readers treat both the same.
void insertOptional(QJsonObject &object, const QString &key, const std::optional<QString> &value) {
    if (value)
        object.insert(key, *value);
}

} // namespace JsonFields

} // namespace plimzet
