#pragma once

#include <QByteArray>
#include <optional>

namespace plimzet::server {

// Content-Range and the status of a read, as PostgREST computes them from the first and last row
// index of the answer and the total when one was counted.
namespace ContentRange {

// "<lower>-<upper>/<total>", with "*" for the range when it is empty or the total is 0, and "*"
// for the total when it was not counted.
QByteArray header(qint64 lower, qint64 upper, std::optional<qint64> total);
// 200, 206 when fewer rows than the total came back, 416 when the offset is past the total.
int readStatus(qint64 lower, qint64 upper, std::optional<qint64> total);

} // namespace ContentRange

} // namespace plimzet::server
