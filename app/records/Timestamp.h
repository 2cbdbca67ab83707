#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// The backend's timestamps (created_at) as points in time.
namespace plimzet::Timestamp {

// An internet date-time such as "2026-12-12T22:39:02.123456+00:00" or "…:02Z": date with
// dashes, "T", time with colons, optional fractional seconds (kept to the millisecond), and a
// zone "Z" or "±hh:mm". Anything else is absent.
std::optional<QDateTime> parse(const QString &text);

// The same form in UTC with microseconds ("2026-12-12T22:39:02.123000Z"), as the backend's
// filters take it.
QString format(const QDateTime &at);

} // namespace plimzet::Timestamp
