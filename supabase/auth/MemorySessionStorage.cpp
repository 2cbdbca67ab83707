/*
 * Keeps values in a QHash guarded by a mutex, so calls may come from several threads. load returns
 * a copy of the value, or nothing for an unknown key.
 */
#include "supabase/auth/MemorySessionStorage.h"

#include <QMutexLocker>

namespace supabase {

QCoro::Task<std::optional<QByteArray>> MemorySessionStorage::load(QString key) {
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(key);
    co_return it == m_values.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
}

QCoro::Task<void> MemorySessionStorage::store(QString key, QByteArray value) {
    QMutexLocker lock(&m_mutex);
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySessionStorage::remove(QString key) {
    QMutexLocker lock(&m_mutex);
    m_values.remove(key);
    co_return;
}

} // namespace supabase
