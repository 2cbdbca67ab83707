/*
 * Reads, writes and deletes values in the Secret Service through QtKeychain jobs, each awaited
 * until it emits finished(). A keychain error other than a missing entry goes to fallBackOrThrow,
 * which asks the session bus whether a Secret Service runs. If one does, the error is thrown. If
 * not, m_useFallback is set and this call, like every later one, is served by the
 * FileSessionStorage. Nothing here ever clears the flag.
 */
#include "supabase/auth/KeychainSessionStorage.h"

#include "supabase/Error.h"
#include "supabase/Logging.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStandardPaths>
#include <qt6keychain/keychain.h>

namespace supabase {
namespace {

// Jobs are deleted from the event loop: the coroutine resumes inside their finished() emission.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
template <typename T> using JobPointer = std::unique_ptr<T, DeleteLater>;

// Whether a Secret Service exists: someone owns its name on the session bus. A bus that cannot
// say counts as having one, so that doubt never sends a session to the plain file.
QCoro::Task<bool> secretServiceExists() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there can be no Secret Service, so the file fallback is allowed.
    if (!bus.isConnected()) {
        co_return false;
    }
    QDBusMessage question = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    question << QStringLiteral("org.freedesktop.secrets");
    const QDBusPendingCall pending = bus.asyncCall(question);
    const QDBusMessage answer = co_await pending;
    // Only a proper reply saying false means nobody owns the name; an error reply counts as the
    // service existing.
    co_return answer.type() != QDBusMessage::ReplyMessage || answer.arguments().value(0).toBool();
}

} // namespace

KeychainSessionStorage::KeychainSessionStorage(QString service, QString fallbackDirectory)
    : m_service(std::move(service)), m_fallback(std::move(fallbackDirectory)) {}

QString KeychainSessionStorage::defaultService() {
    const QByteArray homes =
        (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('\n') +
         QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .toUtf8();
    // Different data or config homes give different digests and so different service names; 16 hex
    // digits keep the first 8 bytes of the digest.
    const QByteArray hash = QCryptographicHash::hash(homes, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("supabase-cpp/") + QString::fromLatin1(hash);
}

QCoro::Task<void> KeychainSessionStorage::fallBackOrThrow(const char *what, QString reason) {
    const bool exists = co_await secretServiceExists();
    if (exists) {
        throw Error(QStringLiteral("Keychain %1 failed: %2").arg(QLatin1String(what), reason));
    }
    // exchange() returns the previous value, so only the first switch logs, even when several
    // calls fail at the same time.
    if (!m_useFallback.exchange(true)) {
        qCWarning(lcAuth)
            << "No Secret Service on the session bus: sessions are kept in files readable only by"
            << "the user under" << m_fallback.directory();
    }
}

QCoro::Task<std::optional<QByteArray>> KeychainSessionStorage::load(QString key) {
    if (!m_useFallback) {
        const JobPointer<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
        // The job must not delete itself: JobPointer defers deletion until after this coroutine
        // has read error() and binaryData().
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() == QKeychain::NoError) {
            co_return job->binaryData();
        }
        // A missing entry is an ordinary empty result, not a failure, so it never leads to the
        // fallback.
        if (job->error() == QKeychain::EntryNotFound) {
            co_return std::nullopt;
        }
        // When fallBackOrThrow returns instead of throwing, control falls through to the file, so
        // this same call is answered from disk.
        co_await fallBackOrThrow("read", job->errorString());
    }
    co_return co_await m_fallback.load(key);
}

QCoro::Task<void> KeychainSessionStorage::store(QString key, QByteArray value) {
    if (!m_useFallback) {
        const JobPointer<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
        job->setAutoDelete(false);
        job->setKey(key);
        job->setBinaryData(value);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() == QKeychain::NoError) {
            co_return;
        }
        co_await fallBackOrThrow("write", job->errorString());
    }
    co_await m_fallback.store(key, value);
}

QCoro::Task<void> KeychainSessionStorage::remove(QString key) {
    if (!m_useFallback) {
        const JobPointer<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        // Deleting an entry that does not exist counts as done.
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
            co_return;
        }
        co_await fallBackOrThrow("delete", job->errorString());
    }
    co_await m_fallback.remove(key);
}

} // namespace supabase
