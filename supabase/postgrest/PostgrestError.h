#pragma once

#include "supabase/Error.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace supabase {

// A PostgREST error answer {"code","message","details","hint"}; what() is the message.
class PostgrestError : public Error {
public:
    PostgrestError(QString message, QString code = {}, std::optional<QString> details = std::nullopt,
                   std::optional<QString> hint = std::nullopt, int status = 0);

    const QString &code() const noexcept { return m_code; }
    const std::optional<QString> &details() const noexcept { return m_details; }
    const std::optional<QString> &hint() const noexcept { return m_hint; }
    int status() const noexcept { return m_status; }

    // Decodes the error body; a body that is not a JSON object becomes the message as text.
    static PostgrestError fromResponse(int status, const QByteArray &body);

private:
    QString m_code;
    std::optional<QString> m_details;
    std::optional<QString> m_hint;
    int m_status;
};

} // namespace supabase
