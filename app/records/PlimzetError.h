#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

namespace plimzet {

// The system's own error. message() is the text screens show, kept exactly as given (NULs and a
// leading byte-order mark included); what() is the same text as UTF-8 for C++ callers, which
// stops at a NUL.
class PlimzetError : public std::runtime_error {
public:
    explicit PlimzetError(const QString &message, const std::optional<QString> &code = std::nullopt);

    const std::optional<QString> &code() const { return m_code; }
    const QString &message() const { return m_message; }

private:
    QString m_message;
    std::optional<QString> m_code;
};

} // namespace plimzet
