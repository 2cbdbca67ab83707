/*
 * Plain request value: the method defaults to GET, and the headers and body start empty.
 */
#pragma once

#include "supabase/http/HttpHeaders.h"

#include <QByteArray>
#include <QUrl>

namespace supabase {

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
};

} // namespace supabase
