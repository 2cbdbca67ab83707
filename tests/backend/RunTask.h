#pragma once

#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>
#include <variant>
#include <qcorotask.h>

// Runs a coroutine to its end in a nested event loop and returns its result, rethrowing what it
// raised. (QCoro::waitFor of QCoro 0.8 never returns when the coroutine throws.)
template <typename T> T runTask(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    // std::monostate stands in for the result of a Task<void>.
    std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> result;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>)
                co_await std::move(task);
            else
                result.emplace(co_await std::move(task));
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<void> running = run();
    if (!done)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}
