/*
 * Maps each backend enumeration to and from its raw string through one constexpr table per type.
 * rawOf scans a table by case, caseOf scans it by string and throws DecodingError when nothing
 * matches, and casesOf lists a table's cases in order. The public rawValue, enumFromRaw and
 * allCases functions only choose a table, so adding a case means adding one enumerator and one
 * table entry. enumFromJson is defined here and instantiated for exactly five types.
 */
#include "records/PlimzetEnums.h"

#include "records/DecodingError.h"

#include <array>
#include <utility>

namespace plimzet {

namespace {

// Each entry pairs a case with its text, and the entry order becomes the order that allCases<E>()
// returns.
template <typename E, size_t N> using RawTable = std::array<std::pair<E, const char *>, N>;

constexpr RawTable<PlimzetIntensity, 5> intensityTable{{{PlimzetIntensity::tiny, "tiny"},
                                                        {PlimzetIntensity::small, "small"},
                                                        {PlimzetIntensity::medium, "medium"},
                                                        {PlimzetIntensity::large, "large"},
                                                        {PlimzetIntensity::massive, "massive"}}};
constexpr RawTable<PlimzetDuration, 5> durationTable{{{PlimzetDuration::brief, "brief"},
                                                      {PlimzetDuration::short_, "short"},
                                                      {PlimzetDuration::medium, "medium"},
                                                      {PlimzetDuration::long_, "long"},
                                                      {PlimzetDuration::epic, "epic"}}};
constexpr RawTable<PlimzetStyle, 5> styleTable{{{PlimzetStyle::rain, "rain"},
                                                {PlimzetStyle::rise, "rise"},
                                                {PlimzetStyle::left, "left"},
                                                {PlimzetStyle::right, "right"},
                                                {PlimzetStyle::burst, "burst"}}};
constexpr RawTable<FriendRequestStatus, 4> statusTable{{{FriendRequestStatus::pending, "pending"},
                                                        {FriendRequestStatus::accepted, "accepted"},
                                                        {FriendRequestStatus::declined, "declined"},
                                                        {FriendRequestStatus::cancelled, "cancelled"}}};
// ClientPlatform has no allCases specialization, so this table serves only rawValue and
// enumFromRaw.
constexpr RawTable<ClientPlatform, 2> platformTable{
    {{ClientPlatform::chrome, "chrome"}, {ClientPlatform::macos, "macos"}}};

// A linear scan over at most five entries. A value that no entry holds, such as an out-of-range
// integer cast to the enum, falls through and yields an empty QString rather than failing.
template <typename E, size_t N> QString rawOf(const RawTable<E, N> &table, E value) {
    for (const auto &[item, raw] : table) {
        if (item == value)
            return QString::fromLatin1(raw);
    }
    return {};
}

template <typename E, size_t N>
E caseOf(const RawTable<E, N> &table, const QString &raw, const char *enumName) {
    for (const auto &[item, text] : table) {
        // Matching is exact and case-sensitive: "Tiny" or " tiny" matches nothing and reaches the
        // throw, whose message names the enum, as in Unknown PlimzetStyle value "spin".
        if (raw == QLatin1String(text))
            return item;
    }
    throw DecodingError(QStringLiteral("Unknown %1 value \"%2\"").arg(QLatin1String(enumName), raw));
}

template <typename E, size_t N> QList<E> casesOf(const RawTable<E, N> &table) {
    QList<E> cases;
    for (const auto &entry : table)
        cases.append(entry.first);
    return cases;
}

} // namespace

QString rawValue(PlimzetIntensity value) {
    return rawOf(intensityTable, value);
}
QString rawValue(PlimzetDuration value) {
    return rawOf(durationTable, value);
}
QString rawValue(PlimzetStyle value) {
    return rawOf(styleTable, value);
}
QString rawValue(FriendRequestStatus value) {
    return rawOf(statusTable, value);
}
QString rawValue(ClientPlatform value) {
    return rawOf(platformTable, value);
}

template <> PlimzetIntensity enumFromRaw<PlimzetIntensity>(const QString &raw) {
    return caseOf(intensityTable, raw, "PlimzetIntensity");
}
template <> PlimzetDuration enumFromRaw<PlimzetDuration>(const QString &raw) {
    return caseOf(durationTable, raw, "PlimzetDuration");
}
template <> PlimzetStyle enumFromRaw<PlimzetStyle>(const QString &raw) {
    return caseOf(styleTable, raw, "PlimzetStyle");
}
template <> FriendRequestStatus enumFromRaw<FriendRequestStatus>(const QString &raw) {
    return caseOf(statusTable, raw, "FriendRequestStatus");
}
template <> ClientPlatform enumFromRaw<ClientPlatform>(const QString &raw) {
    return caseOf(platformTable, raw, "ClientPlatform");
}

// A number, null or undefined value is rejected before the lookup, so enumFromRaw only ever
// receives text.
template <typename E> E enumFromJson(const QJsonValue &value) {
    if (!value.isString())
        throw DecodingError(QStringLiteral("Expected a string for an enumeration value"));
    return enumFromRaw<E>(value.toString());
}

// The template body exists only in this file, so these five instantiations are the only
// enumFromJson types that callers in other files can link against.
template PlimzetIntensity enumFromJson<PlimzetIntensity>(const QJsonValue &);
template PlimzetDuration enumFromJson<PlimzetDuration>(const QJsonValue &);
template PlimzetStyle enumFromJson<PlimzetStyle>(const QJsonValue &);
template FriendRequestStatus enumFromJson<FriendRequestStatus>(const QJsonValue &);
template ClientPlatform enumFromJson<ClientPlatform>(const QJsonValue &);

// Each function-local static list is built once, on the first call, and the returned reference
// stays valid for the rest of the program.
template <> const QList<PlimzetIntensity> &allCases<PlimzetIntensity>() {
    static const QList<PlimzetIntensity> cases = casesOf(intensityTable);
    return cases;
}
template <> const QList<PlimzetDuration> &allCases<PlimzetDuration>() {
    static const QList<PlimzetDuration> cases = casesOf(durationTable);
    return cases;
}
template <> const QList<PlimzetStyle> &allCases<PlimzetStyle>() {
    static const QList<PlimzetStyle> cases = casesOf(styleTable);
    return cases;
}

} // namespace plimzet
