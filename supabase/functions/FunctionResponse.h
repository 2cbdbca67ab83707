#pragma once

#include "supabase/http/HttpHeaders.h"

#include <QByteArray>
#include <QJsonDocument>

namespace supabase {

struct FunctionResponse {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // The body parsed as JSON; throws DecodingError when it is not JSON.
    QJsonDocument json() const;
};

} // namespace supabase
