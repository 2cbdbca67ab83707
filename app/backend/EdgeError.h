#pragma once

#include "records/PlimzetError.h"

#include <QByteArray>
#include <optional>

namespace plimzet {

// The one reading of an edge function's error body. A body holding {"message": "…"} (not empty)
// becomes PlimzetError(message, code); any other non-empty UTF-8 body becomes PlimzetError(body
// text), kept character for character (a leading byte-order mark and NULs included). An empty or
// non-UTF-8 body gives nothing: the caller keeps the client's own error.
std::optional<PlimzetError> edgeErrorFromBody(const QByteArray &body);

} // namespace plimzet
