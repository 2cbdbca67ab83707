#pragma once

#include "supabase/Error.h"

namespace supabase {

// The request never got an HTTP answer: connection refused, DNS failure, timeout, TLS error.
// code() is the QNetworkReply::NetworkError value.
class NetworkError : public Error {
public:
    NetworkError(QString message, int code) : Error(std::move(message)), m_code(code) {}

    int code() const noexcept { return m_code; }

private:
    int m_code;
};

} // namespace supabase
