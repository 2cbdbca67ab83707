#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QTest>
#include <exception>

// A backend call held open until the test lets it finish (or fail), to look at a screen while
// its operation is in flight.
class Gate : public QObject {
    Q_OBJECT
public:
    QCoro::Task<void> pass() {
        ++entered;
        co_await qCoro(this, &Gate::opened);
        if (failure)
            std::rethrow_exception(failure);
    }
    void open() {
        failure = nullptr;
        emit opened();
    }
    void fail(std::exception_ptr error) {
        failure = error;
        emit opened();
    }

    int entered = 0;
    std::exception_ptr failure;

signals:
    void opened();
};

// Lets queued events and finished coroutines run.
inline void settle() {
    QTest::qWait(1);
    QCoreApplication::processEvents();
}
