#pragma once

#include "supabase/Error.h"

#include <QByteArray>

namespace supabase {

// The answer carried `x-relay-error: true`: the relay between client and function failed.
// Message: "Relay Error invoking the Edge Function".
class FunctionsRelayError : public Error {
public:
    FunctionsRelayError(int status, QByteArray body);

    int status() const noexcept { return m_status; }
    const QByteArray &body() const noexcept { return m_body; }

private:
    int m_status;
    QByteArray m_body;
};

} // namespace supabase
