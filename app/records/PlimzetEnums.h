#pragma once

#include <QHashFunctions>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace plimzet {

// The enumerations the backend exchanges, each carried by its raw string.
//
// Naming: every case is spelled exactly like its raw string ("tiny" -> tiny). Raw strings that
// are C++ keywords get a trailing underscore: PlimzetDuration::short_ is "short" and
// PlimzetDuration::long_ is "long". Cases are declared in the order of the raw-string table,
// which is also the order of allCases<E>().

enum class PlimzetIntensity { tiny, small, medium, large, massive };
enum class PlimzetDuration { brief, short_, medium, long_, epic };
enum class PlimzetStyle { rain, rise, left, right, burst };
enum class FriendRequestStatus { pending, accepted, declined, cancelled };
enum class ClientPlatform { chrome, macos };

QString rawValue(PlimzetIntensity value);
QString rawValue(PlimzetDuration value);
QString rawValue(PlimzetStyle value);
QString rawValue(FriendRequestStatus value);
QString rawValue(ClientPlatform value);

// Converts a raw string to its case; throws DecodingError for any string that is not exactly
// one of the raw strings (case-sensitive).
template <typename E> E enumFromRaw(const QString &raw);
template <> PlimzetIntensity enumFromRaw<PlimzetIntensity>(const QString &raw);
template <> PlimzetDuration enumFromRaw<PlimzetDuration>(const QString &raw);
template <> PlimzetStyle enumFromRaw<PlimzetStyle>(const QString &raw);
template <> FriendRequestStatus enumFromRaw<FriendRequestStatus>(const QString &raw);
template <> ClientPlatform enumFromRaw<ClientPlatform>(const QString &raw);

// Decodes a JSON string to a case; any other JSON type is a DecodingError.
template <typename E> E enumFromJson(const QJsonValue &value);

template <typename E> QJsonValue enumToJson(E value) {
    return rawValue(value);
}

// Every case in declaration order (only the three plimzet enumerations have one).
template <typename E> const QList<E> &allCases();
template <> const QList<PlimzetIntensity> &allCases<PlimzetIntensity>();
template <> const QList<PlimzetDuration> &allCases<PlimzetDuration>();
template <> const QList<PlimzetStyle> &allCases<PlimzetStyle>();

// The enumerations hash as their raw strings.
inline size_t qHash(PlimzetIntensity value, size_t seed = 0) {
    return qHash(rawValue(value), seed);
}
inline size_t qHash(PlimzetDuration value, size_t seed = 0) {
    return qHash(rawValue(value), seed);
}
inline size_t qHash(PlimzetStyle value, size_t seed = 0) {
    return qHash(rawValue(value), seed);
}
inline size_t qHash(FriendRequestStatus value, size_t seed = 0) {
    return qHash(rawValue(value), seed);
}
inline size_t qHash(ClientPlatform value, size_t seed = 0) {
    return qHash(rawValue(value), seed);
}

} // namespace plimzet
