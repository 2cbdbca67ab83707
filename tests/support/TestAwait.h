#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

// Runs a task to completion in a nested event loop and returns its result or rethrows its
// exception. (QCoro 0.8's waitFor never returns when the task throws.) A task still running after
// the timeout raises std::runtime_error; it is left running with its own state.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    struct State {
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
        std::exception_ptr error;
        bool done = false;
        QEventLoop *loop = nullptr;
    };
    auto state = std::make_shared<State>();
    auto runner = [](std::shared_ptr<State> shared, QCoro::Task<T> awaited) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await awaited;
            } else {
                shared->result = co_await awaited;
            }
        } catch (...) {
            shared->error = std::current_exception();
        }
        shared->done = true;
        if (shared->loop) {
            shared->loop->quit();
        }
    };
    static thread_local std::vector<QCoro::Task<void>> abandoned;
    QCoro::Task<void> running = runner(state, std::move(task));
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        abandoned.push_back(std::move(running));
        throw std::runtime_error("task did not finish in time");
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state->result);
    }
}
