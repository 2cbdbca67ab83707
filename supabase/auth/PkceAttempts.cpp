/*
 * Keeps pending browser sign-in attempts, each a random id mapped to its PKCE verifier and start
 * time. They live in memory and as one compact JSON object under a single storage key. Each public
 * call first loads the stored object into m_attempts once and prunes expired attempts. It then
 * works on that mirror and saves it back after a change. An empty mirror removes the key rather
 * than storing {}.
 */
#include "supabase/auth/PkceAttempts.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <array>

namespace supabase {

namespace {

QString newAttemptId() {
    // Four random words give 16 bytes, which make 22 base64url characters, usable in a query
    // parameter without escaping.
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof(words));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

PkceAttempts::PkceAttempts(std::shared_ptr<SessionStorage> storage, QString key,
                           std::chrono::milliseconds lifetime)
    : m_storage(std::move(storage)), m_key(std::move(key)), m_lifetime(lifetime) {}

QCoro::Task<void> PkceAttempts::load() {
    if (m_attempts)
        co_return;
    const std::optional<QByteArray> stored = co_await m_storage->load(m_key);
    // Another call may have loaded (and changed) the mirror while this one waited.
    if (m_attempts)
        co_return;
    QHash<QString, Attempt> attempts;
    const QJsonObject object = stored ? QJsonDocument::fromJson(*stored).object() : QJsonObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const QString verifier = entry.value(QLatin1String("verifier")).toString();
        // Entries without a verifier are skipped. A missing started_at reads as 0, so such an
        // attempt is pruned on its next use.
        if (!verifier.isEmpty())
            attempts.insert(it.key(), {verifier, entry.value(QLatin1String("started_at")).toInteger()});
    }
    m_attempts = std::move(attempts);
}

QCoro::Task<void> PkceAttempts::save() {
    if (m_attempts->isEmpty()) {
        co_await m_storage->remove(m_key);
        co_return;
    }
    QJsonObject object;
    for (auto it = m_attempts->cbegin(); it != m_attempts->cend(); ++it)
        object.insert(it.key(), QJsonObject{{QStringLiteral("verifier"), it->verifier},
                                            {QStringLiteral("started_at"), it->startedAtMs}});
    co_await m_storage->store(m_key, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

bool PkceAttempts::prune() {
    const qint64 now = nowMs();
    // A start in the future (the clock was set back) counts from now on rather than living forever.
    return m_attempts->removeIf([&](QHash<QString, Attempt>::iterator entry) {
        const qint64 age = now - entry->startedAtMs;
        // With the default lifetime of 600000 ms, an attempt started 600000 ms ago or more is
        // removed, and so is one dated more than 600000 ms ahead. One dated 1 minute ahead has age
        // -60000 and stays.
        return age >= m_lifetime.count() || age < -m_lifetime.count();
    }) > 0;
}

QCoro::Task<QString> PkceAttempts::begin(QString verifier) {
    co_await load();
    prune();
    const QString id = newAttemptId();
    m_attempts->insert(id, {std::move(verifier), nowMs()});
    co_await save();
    co_return id;
}

QCoro::Task<bool> PkceAttempts::contains(QString id) {
    // Going through verifier() means a mere check also prunes expired attempts and saves the
    // result.
    co_return (co_await verifier(std::move(id))).has_value();
}

QCoro::Task<std::optional<QString>> PkceAttempts::verifier(QString id) {
    co_await load();
    if (prune())
        co_await save();
    const auto it = m_attempts->constFind(id);
    co_return it == m_attempts->cend() ? std::nullopt : std::optional<QString>(it->verifier);
}

QCoro::Task<void> PkceAttempts::drop(QString id) {
    co_await load();
    const bool pruned = prune();
    if (m_attempts->remove(id) > 0 || pruned)
        co_await save();
}

QCoro::Task<void> PkceAttempts::clear() {
    // emplace() replaces the mirror with an empty hash even if it was never loaded, so save()
    // removes the stored key.
    m_attempts.emplace();
    co_await save();
}

} // namespace supabase
