#pragma once

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>

// The text a screen shows for a failure: the error's own description (for PlimzetError exactly its
// message, so the backend's wording reaches the user unchanged).
namespace plimzet {

QString errorText(std::exception_ptr error);

// Awaits `work`: no text when it succeeded, the text of its failure when it threw. The screens'
// one way of running a backend call whose failure they show.
template <typename T> QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<T> work) {
    std::exception_ptr failure;
    try {
        co_await std::move(work);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_return errorText(failure);
    co_return std::nullopt;
}

} // namespace plimzet
