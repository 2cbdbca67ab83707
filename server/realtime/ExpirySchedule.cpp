#include "ExpirySchedule.h"

#include <QDateTime>
#include <algorithm>

namespace plimzet::server {

namespace {
// A timer cannot wait years (the API keys live ten); far deadlines are looked at again daily.
constexpr qint64 longestWaitMs = 24 * 3600 * 1000;
} // namespace

ExpirySchedule::ExpirySchedule() {
    m_timer.setSingleShot(true);
    // A coarse timer may fire somewhat early; run() then finds nothing due and waits again.
    m_timer.setTimerType(Qt::CoarseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { run(); });
}

ExpirySchedule::Key ExpirySchedule::add(qint64 dueMs, Callback callback) {
    const Key key{dueMs, m_added++};
    const bool earliest = m_entries.empty() || key < m_entries.begin()->first;
    m_entries.emplace(key, std::move(callback));
    if (earliest)
        arm();
    return key;
}

void ExpirySchedule::remove(const Key &key) {
    m_entries.erase(key);
    if (m_entries.empty())
        m_timer.stop();
}

void ExpirySchedule::arm() {
    if (m_entries.empty()) {
        m_timer.stop();
        return;
    }
    const qint64 waitMs = m_entries.begin()->first.first - QDateTime::currentMSecsSinceEpoch();
    m_timer.start(static_cast<int>(std::clamp<qint64>(waitMs, 0, longestWaitMs)));
}

void ExpirySchedule::run() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (!m_entries.empty() && m_entries.begin()->first.first <= now) {
        auto due = m_entries.extract(m_entries.begin());
        due.mapped()(now - due.key().first);
    }
    arm();
}

} // namespace plimzet::server
