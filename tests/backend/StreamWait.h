#pragma once

#include "TestAwait.h"
#include "supabase/EventStream.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <optional>
#include <qcorotask.h>

// The next event of `stream`, running the event loop for at most `timeoutMs`; absent on timeout.
template <typename T>
std::optional<T> nextEventWithin(const std::shared_ptr<supabase::EventStream<T>> &stream, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (stream->pending() == 0 && !stream->isClosed() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (stream->pending() == 0)
        return std::nullopt;
    return awaitTask(stream->next());
}

// Runs the event loop for `ms` milliseconds.
inline void spinFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
