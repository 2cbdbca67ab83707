#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace supabase {

// Base of every error the library throws; what() is exactly the message (UTF-8).
class Error : public std::exception {
public:
    explicit Error(QString message);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace supabase
