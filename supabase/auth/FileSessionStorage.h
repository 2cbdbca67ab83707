#pragma once

#include "supabase/auth/SessionStorage.h"

namespace supabase {

// One file per key in a directory, each readable and writable only by the user (0600), written
// atomically. The directory is created (0700) on first store.
class FileSessionStorage : public SessionStorage {
public:
    explicit FileSessionStorage(QString directory = defaultDirectory());

    QCoro::Task<std::optional<QByteArray>> load(QString key) override;
    QCoro::Task<void> store(QString key, QByteArray value) override;
    QCoro::Task<void> remove(QString key) override;

    const QString &directory() const { return m_directory; }
    QString filePath(const QString &key) const;

    // <XDG data home>/supabase-cpp/sessions
    static QString defaultDirectory();

private:
    QString m_directory;
};

} // namespace supabase
