#pragma once

#include "supabase/auth/SessionStorage.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace supabase {

// The PKCE verifiers of browser sign-ins under way, each under an attempt id of its own, so that
// several attempts (two browser tabs) can be under way at once and each finishes with its own
// verifier. They live in the session storage as one JSON object under `key`
// ({"<id>": {"verifier": "…", "started_at": <ms since the epoch>}}), so an attempt survives a
// restart of the program; an attempt older than `lifetime` counts as gone.
//
// The stored entry is read once and then mirrored in memory: every change is made to the mirror at
// once, in the caller's order, and then written whole. A storage failure propagates; the mirror
// keeps the change. Lives on one thread.
class PkceAttempts {
public:
    PkceAttempts(std::shared_ptr<SessionStorage> storage, QString key, std::chrono::milliseconds lifetime);

    // Stores `verifier` under a fresh random id (22 characters of [A-Za-z0-9_-]) and returns it.
    QCoro::Task<QString> begin(QString verifier);
    // Whether `id` is under way: begun here, not taken or dropped, not expired.
    QCoro::Task<bool> contains(QString id);
    // The verifier of `id`; nothing when `id` is not under way.
    QCoro::Task<std::optional<QString>> verifier(QString id);
    QCoro::Task<void> drop(QString id);
    QCoro::Task<void> clear();

private:
    struct Attempt {
        QString verifier;
        qint64 startedAtMs = 0;
    };

    QCoro::Task<void> load();
    QCoro::Task<void> save();
    // Forgets expired attempts; true when any went.
    bool prune();

    std::shared_ptr<SessionStorage> m_storage;
    QString m_key;
    std::chrono::milliseconds m_lifetime;
    std::optional<QHash<QString, Attempt>> m_attempts;
};

} // namespace supabase
