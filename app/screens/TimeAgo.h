#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Ages of history rows: "12s ago", "3m ago", "5h ago", "2d ago".
namespace plimzet::TimeAgo {

// An internet date-time such as "2026-12-12T22:39:02.123456+00:00" or "…:02Z": date with
// dashes, "T", time with colons, optional fractional seconds (kept to the millisecond), and a
// zone "Z" or "±hh:mm". Anything else is absent.
std::optional<QDateTime> parse(const QString &text);

// The age of `createdAt` at `now`, or the empty text when it cannot be parsed. A time in the
// future counts as 0 seconds.
QString text(const QString &createdAt, const QDateTime &now);

} // namespace plimzet::TimeAgo
