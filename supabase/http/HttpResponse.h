/*
 * Response value; ok() accepts statuses 200 through 299, so the default 0 fails.
 */
#pragma once

#include "supabase/http/HttpHeaders.h"

#include <QByteArray>

namespace supabase {

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    bool ok() const { return status >= 200 && status < 300; }
};

} // namespace supabase
