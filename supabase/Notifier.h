#pragma once

#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace supabase {

// Wakes coroutines waiting for something to change. Unlike awaiting a Qt signal with qCoro(),
// any number of notifications may arrive before a waiter runs again: each waiter is resumed
// exactly once, from the event loop (never inside notifyAll()). Use it on one thread.
class Notifier {
public:
    Notifier();
    ~Notifier();
    Notifier(const Notifier &) = delete;
    Notifier &operator=(const Notifier &) = delete;

    void notifyAll();
    // Suspends until the next notifyAll(); false when the timeout (if not negative) came first.
    QCoro::Task<bool> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        bool done = false;
        bool notified = false;
    };
    struct Awaiter {
        Notifier *notifier;
        std::chrono::milliseconds timeout;
        std::shared_ptr<Waiter> waiter;

        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const noexcept { return waiter->notified; }
    };

    void resumeLater(const std::shared_ptr<Waiter> &waiter, bool notified);

    std::unique_ptr<QObject> m_context;
    std::vector<std::shared_ptr<Waiter>> m_waiters;
};

} // namespace supabase
