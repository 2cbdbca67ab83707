#pragma once

#include "supabase/http/HttpHeaders.h"

#include <QByteArray>
#include <QString>

namespace supabase {

struct FunctionInvokeOptions {
    QByteArray method = "POST";
    // Extra headers; a Content-Type here wins over the one derived from the body.
    HttpHeaders headers;
    // When set (and not "any"): header x-region and query forceFunctionRegion.
    QString region;
};

} // namespace supabase
