#pragma once

#include "supabase/auth/SessionStorage.h"

#include <QHash>
#include <QMutex>

namespace supabase {

// Keeps values for the life of the object only.
class MemorySessionStorage : public SessionStorage {
public:
    QCoro::Task<std::optional<QByteArray>> load(QString key) override;
    QCoro::Task<void> store(QString key, QByteArray value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    QMutex m_mutex;
    QHash<QString, QByteArray> m_values;
};

} // namespace supabase
