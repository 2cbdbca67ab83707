#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <ostream>

// Readable GoogleTest output for Qt strings and for records (printed as their JSON form).
inline void PrintTo(const QString &text, std::ostream *out) {
    *out << '"' << text.toStdString() << '"';
}

// GoogleTest finds PrintTo by argument-dependent lookup, so the records' printer lives in their
// namespace.
namespace plimzet {
template <typename T>
requires requires(const T &record) {
    record.toJson();
}
void PrintTo(const T &record, std::ostream *out) {
    *out << QJsonDocument(record.toJson()).toJson(QJsonDocument::Compact).toStdString();
}
} // namespace plimzet

inline QJsonObject parseObject(const char *json) {
    return QJsonDocument::fromJson(json).object();
}
