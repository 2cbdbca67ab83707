/*
 * Makes the short age label of a history row from its creation time, choosing the largest whole
 * unit that fits.
 */
#include "screens/TimeAgo.h"

#include "records/Timestamp.h"

namespace plimzet::TimeAgo {

QString text(const QString &createdAt, const QDateTime &now) {
    const std::optional<QDateTime> at = Timestamp::parse(createdAt);
    if (!at)
        return QString();
    // Whole seconds, truncated toward zero.
    const qint64 s = (now.toMSecsSinceEpoch() - at->toMSecsSinceEpoch()) / 1000;
    // An age of 7200 s passes the 59 and 3599 checks and gives "2h ago"; a negative age from a
    // future time shows as "0s ago".
    if (s <= 59)
        return QStringLiteral("%1s ago").arg(std::max<qint64>(s, 0));
    if (s <= 3599)
        return QStringLiteral("%1m ago").arg(s / 60);
    if (s <= 86399)
        return QStringLiteral("%1h ago").arg(s / 3600);
    return QStringLiteral("%1d ago").arg(s / 86400);
}

} // namespace plimzet::TimeAgo
