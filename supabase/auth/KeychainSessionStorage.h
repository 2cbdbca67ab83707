#pragma once

#include "supabase/auth/FileSessionStorage.h"
#include "supabase/auth/SessionStorage.h"

#include <atomic>

namespace supabase {

// Stores values in the desktop's Secret Service through QtKeychain, under a service name that
// includes a hash of the XDG data and config homes (two instances with different homes never
// share a session). When a keychain request fails and no Secret Service exists at all (no session
// bus, or nobody owns org.freedesktop.secrets on it), it switches for good to the fallback
// FileSessionStorage. Any other failure (a keyring that stays locked, a refusal) throws Error and
// writes nothing to disk: a session never lands there unencrypted while a Secret Service exists.
class KeychainSessionStorage : public SessionStorage {
public:
    explicit KeychainSessionStorage(QString service = defaultService(),
                                    QString fallbackDirectory = FileSessionStorage::defaultDirectory());

    QCoro::Task<std::optional<QByteArray>> load(QString key) override;
    QCoro::Task<void> store(QString key, QByteArray value) override;
    QCoro::Task<void> remove(QString key) override;

    const QString &service() const { return m_service; }
    bool usingFallback() const { return m_useFallback.load(); }

    // "supabase-cpp/<first 16 hex digits of SHA-256(XDG data home + '\n' + XDG config home)>"
    static QString defaultService();

private:
    // After a failed keychain request: switches to the file when no Secret Service exists,
    // otherwise throws "Keychain <what> failed: <reason>".
    QCoro::Task<void> fallBackOrThrow(const char *what, QString reason);

    QString m_service;
    FileSessionStorage m_fallback;
    std::atomic<bool> m_useFallback{false};
};

} // namespace supabase
