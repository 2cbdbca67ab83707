/*
 * Derives the Content-Range text and the read status from the row bounds and an optional counted
 * total.
 */
#include "ContentRange.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace ContentRange {

QByteArray header(qint64 lower, qint64 upper, std::optional<qint64> total) {
    const bool showRange = total != 0 && lower <= upper;
    const QByteArray range =
        showRange ? QByteArray::number(lower) + '-' + QByteArray::number(upper) : QByteArray("*");
    return range + '/' + (total ? QByteArray::number(*total) : QByteArray("*"));
}

int readStatus(qint64 lower, qint64 upper, std::optional<qint64> total) {
    if (!total)
        return 200;
    if (lower > *total)
        return 416;
    // With offset 10 and 5 rows, upper is 14 and 1 + 14 - 10 = 5; a total of 20 gives 206.
    if (1 + upper - lower < *total)
        return 206;
    return 200;
}

} // namespace ContentRange

} // namespace plimzet::server
