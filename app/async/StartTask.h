#pragma once

#include <QCoroTask>
#include <QObject>

namespace plimzet {

// The one way the app starts a task without awaiting it: the task runs at once until its first
// suspension and resumes on the thread of its event loop. It must not throw: a started task
// catches at its own boundary and keeps the message where the user sees it. `owner` names whose
// work it is; the task guards what it touches after a suspension with QPointer, since its owner
// may be gone by then.
inline void startTask(QObject *owner, QCoro::Task<void> &&task) {
    QCoro::connect(std::move(task), owner, [] {});
}

} // namespace plimzet
