#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

namespace supabase {

// Where the auth client keeps its session (and the PKCE verifier) between runs.
class SessionStorage {
public:
    virtual ~SessionStorage() = default;

    virtual QCoro::Task<std::optional<QByteArray>> load(QString key) = 0;
    virtual QCoro::Task<void> store(QString key, QByteArray value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

} // namespace supabase
