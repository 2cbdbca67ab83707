#pragma once

#include "supabase/Notifier.h"

#include <QCoroTask>
#include <deque>
#include <memory>
#include <optional>

namespace supabase {

// A queue of events that one consumer drains one at a time:
//
//     for (;;) {
//         std::optional<T> event = co_await stream->next();
//         if (!event) break;
//         co_await handle(*event);
//     }
//
// (`while (auto event = co_await stream->next())` is equally right.)
// Events pushed while the consumer is busy wait in order; next() yields std::nullopt once the
// stream is closed and drained. Producer and consumer use it from the thread that created it.
template <typename T> class EventStream {
public:
    EventStream() = default;

    QCoro::Task<std::optional<T>> next() {
        while (m_queue.empty() && !m_closed) {
            co_await m_notifier.wait();
        }
        if (m_queue.empty()) {
            co_return std::nullopt;
        }
        T value = std::move(m_queue.front());
        m_queue.pop_front();
        co_return value;
    }

    void push(T value) {
        if (m_closed) {
            return;
        }
        m_queue.push_back(std::move(value));
        m_notifier.notifyAll();
    }

    void close() {
        m_closed = true;
        m_notifier.notifyAll();
    }

    bool isClosed() const { return m_closed; }
    std::size_t pending() const { return m_queue.size(); }

private:
    Notifier m_notifier;
    std::deque<T> m_queue;
    bool m_closed = false;
};

} // namespace supabase
