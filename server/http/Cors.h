#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

namespace plimzet::server::Cors {

// The server's cross-origin policy, the same for every path: any origin may call, with the
// methods and headers the client libraries send, and read the headers they read back.

// The answer to a preflight (OPTIONS): allowed origin, methods, the headers the browser asks for
// (or the libraries' list when it names none), cached for an hour.
HttpResponse preflight(const HttpRequest &request);

// Adds the allowed origin and the exposed headers to an answer that does not set its own origin.
void apply(HttpResponse &response);

} // namespace plimzet::server::Cors
