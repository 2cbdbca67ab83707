#pragma once

#include "supabase/Error.h"

namespace supabase {

// The request could not be sent or got no answer.
// Message: "Failed to send a request to the Edge Function"; detail() is the transport's text.
class FunctionsFetchError : public Error {
public:
    explicit FunctionsFetchError(QString detail);

    const QString &detail() const noexcept { return m_detail; }

private:
    QString m_detail;
};

} // namespace supabase
