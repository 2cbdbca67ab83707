/*
 * Parses the backend's date-time strings with one regular expression into a QDateTime with a fixed
 * UTC offset. It also formats points in time back as UTC text with six fractional digits.
 */
#include "records/Timestamp.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace plimzet::Timestamp {

std::optional<QDateTime> parse(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The fraction is padded and then cut to three digits: ".5" becomes "500", or 500 ms, and
    // ".123456" becomes 123 ms. Digits past the millisecond are dropped, not rounded.
    const int ms = m.captured(7).isEmpty() ? 0 : (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offsetSeconds = 0;
    // Group 8 holds "Z". When it is empty, the sign and hh:mm groups must have matched, so
    // "-05:30" gives an offset of -19800 seconds.
    if (m.captured(8).isEmpty()) {
        const int hours = m.captured(10).toInt();
        const int minutes = m.captured(11).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = (hours * 3600 + minutes * 60) * (m.captured(9) == u"-" ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone(offsetSeconds));
}

QString format(const QDateTime &at) {
    // The literal '000Z' pads milliseconds out to microseconds, so the last three fractional
    // digits are always zero.
    return at.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'000Z'"));
}

} // namespace plimzet::Timestamp
