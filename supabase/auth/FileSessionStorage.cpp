/*
 * Keeps each stored value in its own file under one directory, named from the key. load treats a
 * file it cannot open as absent. store creates the directory and writes through QSaveFile, so a
 * reader sees the whole old or the whole new file. remove ignores a missing file.
 */
#include "supabase/auth/FileSessionStorage.h"

#include "supabase/Error.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace supabase {

FileSessionStorage::FileSessionStorage(QString directory) : m_directory(std::move(directory)) {}

QString FileSessionStorage::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/supabase-cpp/sessions");
}

QString FileSessionStorage::filePath(const QString &key) const {
    // Keys are file names when they are plain; anything else is hex-encoded.
    static const QString plain =
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.");
    // Empty keys and keys starting with a dot are hex-encoded, so no key names a hidden file, "."
    // or "..". For example "sb-x-auth-token" stays as it is, while "a/b" becomes "612f62".
    bool isPlain = !key.isEmpty() && !key.startsWith(QLatin1Char('.'));
    for (const QChar c : key) {
        isPlain = isPlain && plain.contains(c);
    }
    const QString name = isPlain ? key : QString::fromLatin1(key.toUtf8().toHex());
    return m_directory + QLatin1Char('/') + name;
}

QCoro::Task<std::optional<QByteArray>> FileSessionStorage::load(QString key) {
    QFile file(filePath(key));
    if (!file.open(QIODevice::ReadOnly)) {
        co_return std::nullopt;
    }
    co_return file.readAll();
}

QCoro::Task<void> FileSessionStorage::store(QString key, QByteArray value) {
    if (!QDir().mkpath(m_directory)) {
        throw Error(QStringLiteral("Cannot create the session directory ") + m_directory);
    }
    QFile::setPermissions(m_directory,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(filePath(key));
    // The conditions short-circuit, so the first failing step throws and commit() is never
    // reached, leaving any earlier file untouched.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(value) != value.size() || !file.commit()) {
        throw Error(QStringLiteral("Cannot write the session file: ") + file.errorString());
    }
    co_return;
}

QCoro::Task<void> FileSessionStorage::remove(QString key) {
    QFile::remove(filePath(key));
    co_return;
}

} // namespace supabase
