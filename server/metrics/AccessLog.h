#pragma once

#include "http/HttpServer.h"

#include <QByteArray>

namespace plimzet::server {

// The access log: one line per answered request, written to the "plimzet.server.access" logging
// category at info level (QT_LOGGING_RULES="plimzet.server.access=false" turns it off), e.g.
//   GET /rest/v1/plimzets?select&order 200 3.2 ms
// Query values are left out (they can hold e-mail addresses, codes and tokens), only the parameter
// names are kept; the path is percent-encoded again so a decoded control character or space cannot
// split or forge a line.
namespace AccessLog {
QByteArray line(const HttpServer::Exchange &exchange);
void write(const HttpServer::Exchange &exchange);
} // namespace AccessLog

} // namespace plimzet::server
