/*
 * Checks TimeAgo::text, which turns a backend timestamp into a short age relative to a given now
 * and gives an empty string for text it cannot read.
 */
#include "screens/TimeAgo.h"

#include <QList>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// The half second in now makes the truncation case below observable.
const QDateTime now = QDateTime::fromString(QStringLiteral("2026-06-15T12:00:00.500Z"), Qt::ISODateWithMs);

// Builds a timestamp the given number of seconds before now; a negative count gives a time after
// now.
QString ago(qint64 seconds) {
    return TimeAgo::text(now.addSecs(-seconds).toString(Qt::ISODateWithMs), now);
}

// Ages are whole units, floored: 119 s is still 1m, 3599 s is 59m and 86399 s is 23h. A time in
// the future shows as 0s. Days never roll into a larger unit, so 400 days stay 400d.
TEST(TimeAgo, AgesByTheFirstRuleThatApplies) {
    const QList<std::pair<qint64, QString>> cases{
        {-30, "0s ago"},   {0, "0s ago"},         {59, "59s ago"},           {60, "1m ago"},
        {119, "1m ago"},   {3599, "59m ago"},     {3600, "1h ago"},          {86399, "23h ago"},
        {86400, "1d ago"}, {7 * 86400, "7d ago"}, {400 * 86400, "400d ago"},
    };
    for (const auto &[seconds, expected] : cases)
        EXPECT_EQ(ago(seconds), expected) << seconds;
}

// Z, +00:00 and other offsets written with a colon all read as the same instant. The last case
// lies 59.6 s before now and is shown as 59s.
TEST(TimeAgo, ReadsTheBackendsTimestampForms) {
    const QList<std::pair<QString, QString>> cases{
        {"2026-06-15T11:59:00Z", "1m ago"},
        {"2026-06-15T11:59:00.123456+00:00", "1m ago"},
        {"2026-06-15T13:59:00+02:00", "1m ago"},
        {"2026-06-15T06:29:00-05:30", "1m ago"},
        // Just under a minute once the fraction counts: truncated, not rounded.
        {"2026-06-15T11:59:00.9Z", "59s ago"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(TimeAgo::text(text, now), expected) << text.toStdString();
}

// Each case lacks something required or adds something: a date with no time, a space instead of T,
// no offset, a month or hour out of range, an offset without a colon, an empty fraction, or
// trailing text.
TEST(TimeAgo, UnreadableTimestampsGiveNoText) {
    const QStringList cases{
        "",
        "yesterday",
        "2026-06-15",
        "2026-06-15 11:59:00Z",
        "2026-06-15T11:59:00",
        "2026-13-01T00:00:00Z",
        "2026-06-15T25:00:00Z",
        "2026-06-15T11:59:00+0200",
        "2026-06-15T11:59:00.Z",
        "2026-06-15T11:59:00Zjunk",
    };
    for (const QString &text : cases)
        EXPECT_EQ(TimeAgo::text(text, now), QString()) << text.toStdString();
}

} // namespace
