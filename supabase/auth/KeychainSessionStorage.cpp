#include "supabase/auth/KeychainSessionStorage.h"

#include "supabase/Error.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <qt6keychain/keychain.h>

namespace supabase {
namespace {

// Errors that mean "no Secret Service here" rather than "this entry failed".
// Jobs are deleted from the event loop: the coroutine resumes inside their finished() emission.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
template <typename T> using JobPointer = std::unique_ptr<T, DeleteLater>;

bool noBackend(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented ||
           error == QKeychain::OtherError;
}

} // namespace

KeychainSessionStorage::KeychainSessionStorage(QString service, QString fallbackDirectory)
    : m_service(std::move(service)), m_fallback(std::move(fallbackDirectory)) {}

QString KeychainSessionStorage::defaultService() {
    const QByteArray homes =
        (QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('\n') +
         QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .toUtf8();
    const QByteArray hash = QCryptographicHash::hash(homes, QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("supabase-cpp/") + QString::fromLatin1(hash);
}

QCoro::Task<std::optional<QByteArray>> KeychainSessionStorage::load(QString key) {
    if (!m_useFallback) {
        const JobPointer<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
        job->setAutoDelete(false);
        job->setKey(key);
        job->start();
        co_await qCoro(job.get(), &QKeychain::Job::finished);
        if (job->error() == QKeychain::NoError) {
            co_return job->binaryData();
        }
        if (job->error() == QKeychain::EntryNotFound) {
            co_return std::nullopt;
        }
        if (!noBackend(job->error())) {
            throw Error(QStringLiteral("Keychain read failed: ") + job->errorString());
        }
        m_useFallback = true;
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
        if (!noBackend(job->error())) {
            throw Error(QStringLiteral("Keychain write failed: ") + job->errorString());
        }
        m_useFallback = true;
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
        if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound) {
            co_return;
        }
        if (!noBackend(job->error())) {
            throw Error(QStringLiteral("Keychain delete failed: ") + job->errorString());
        }
        m_useFallback = true;
    }
    co_await m_fallback.remove(key);
}

} // namespace supabase
