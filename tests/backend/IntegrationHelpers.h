#pragma once

#include "TestAwait.h"
#include "records/PlimzetError.h"

#include <gtest/gtest.h>
#include <qcorotask.h>

// Runs `task` and returns the PlimzetError it raised (failing the test when it raised none).
template <typename T> plimzet::PlimzetError plimzetErrorOf(QCoro::Task<T> task) {
    try {
        awaitTask(std::move(task));
    } catch (const plimzet::PlimzetError &error) {
        return error;
    } catch (const std::exception &error) {
        ADD_FAILURE() << "raised another error: " << error.what();
        return plimzet::PlimzetError(QString());
    }
    ADD_FAILURE() << "no PlimzetError was raised";
    return plimzet::PlimzetError(QString());
}
