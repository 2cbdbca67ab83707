#pragma once

#include <QString>
#include <optional>
#include <stdexcept>

// The system's own error. Its description, what(), is exactly the message: screens show it as is.
class PlimzetError : public std::runtime_error {
public:
    explicit PlimzetError(const QString &message, const std::optional<QString> &code = std::nullopt);

    const std::optional<QString> &code() const { return m_code; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    std::optional<QString> m_code;
};
