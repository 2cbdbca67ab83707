#pragma once

#include "supabase/Error.h"

#include <QByteArray>

namespace supabase {

// The function answered with a non-2xx status.
// Message: "Edge Function returned a non-2xx status code: <status>".
class FunctionsHttpError : public Error {
public:
    FunctionsHttpError(int status, QByteArray body);

    int status() const noexcept { return m_status; }
    const QByteArray &body() const noexcept { return m_body; }

private:
    int m_status;
    QByteArray m_body;
};

} // namespace supabase
