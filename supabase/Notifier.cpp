#include "supabase/Notifier.h"

#include <QTimer>

namespace supabase {

Notifier::Notifier() : m_context(std::make_unique<QObject>()) {}

Notifier::~Notifier() = default;

void Notifier::resumeLater(const std::shared_ptr<Waiter> &waiter, bool notified) {
    if (waiter->done) {
        return;
    }
    waiter->done = true;
    waiter->notified = notified;
    QMetaObject::invokeMethod(
        m_context.get(), [waiter] { waiter->handle.resume(); }, Qt::QueuedConnection);
}

void Notifier::notifyAll() {
    const auto waiters = std::exchange(m_waiters, {});
    for (const auto &waiter : waiters) {
        resumeLater(waiter, true);
    }
}

void Notifier::Awaiter::await_suspend(std::coroutine_handle<> handle) {
    waiter->handle = handle;
    notifier->m_waiters.push_back(waiter);
    if (timeout.count() >= 0) {
        Notifier *owner = notifier;
        std::weak_ptr<Waiter> weak = waiter;
        QTimer::singleShot(timeout, notifier->m_context.get(), [owner, weak] {
            if (const auto expired = weak.lock()) {
                std::erase(owner->m_waiters, expired);
                owner->resumeLater(expired, false);
            }
        });
    }
}

QCoro::Task<bool> Notifier::wait(std::chrono::milliseconds timeout) {
    // A named awaiter: g++ 12 destroys a braced temporary in a co_await expression twice, which
    // released the waiter's shared_ptr once too often (the queued resume then freed it again).
    Awaiter awaiter{this, timeout, std::make_shared<Waiter>()};
    const bool notified = co_await awaiter;
    co_return notified;
}

} // namespace supabase
