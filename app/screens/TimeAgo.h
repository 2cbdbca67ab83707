#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// Ages of history rows: "12s ago", "3m ago", "5h ago", "2d ago".
namespace plimzet::TimeAgo {

// The age of `createdAt` at `now`, or the empty text when it cannot be parsed. A time in the
// future counts as 0 seconds.
QString text(const QString &createdAt, const QDateTime &now);

} // namespace plimzet::TimeAgo
