#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <future>

// For tests that run a server in their own process: a blocking client runs on another thread
// while this thread's event loop serves it, and waiting is done with the event loop running.

template <typename F> auto serveWhile(F client) {
    using namespace std::chrono_literals;
    auto future = std::async(std::launch::async, client);
    while (future.wait_for(0ms) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return future.get();
}

// Serves until done() or the time is up; returns done().
inline bool serveUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}
