/*
 * Holds the form state behind the change-handle screen and runs the save through a replaceable
 * updater coroutine. setCurrentHandle and setValue feed the field. canSave is derived from the
 * field, the present handle and the busy flag, so every setter reads it before and after its
 * change to decide whether canSaveChanged fires. save() starts runSave as a detached task, and
 * runSave reports either saved() or an error back through setBusy and setError.
 */
#include "screens/ChangeHandleViewModel.h"

#include "async/StartTask.h"
#include "backend/ProfileService.h"
#include "records/HandleRule.h"
#include "screens/ErrorText.h"
#include "screens/HandleInput.h"

#include <QPointer>

namespace plimzet {

ChangeHandleViewModel::ChangeHandleViewModel(QObject *parent)
    : QObject(parent),
      m_updater([](QString handle) { return ProfileService::updateMyHandle(std::move(handle)); }) {}

void ChangeHandleViewModel::setCurrentHandle(const QString &handle) {
    if (handle == m_currentHandle)
        return;
    // Read before any field changes, so that updateCanSave can compare the old and new value and
    // emit only on a real flip.
    const bool before = canSave();
    m_currentHandle = handle;
    emit currentHandleChanged();
    // Refills the field from the new handle, which makes unchanged() true until the user types.
    m_value = HandleInput::filter(handle);
    emit valueChanged();
    updateCanSave(before);
}

void ChangeHandleViewModel::setValue(const QString &typed) {
    const QString filtered = HandleInput::filter(typed);
    // Returns early only when the stored value is already the filtered text and nothing was
    // dropped. If "ab!" is typed while the value is "ab", valueChanged still fires so the view's
    // text goes back to "ab".
    if (filtered == m_value && filtered == typed)
        return;
    const bool before = canSave();
    m_value = filtered;
    emit valueChanged();
    updateCanSave(before);
}

bool ChangeHandleViewModel::unchanged() const {
    return HandleInput::sameHandle(m_value, m_currentHandle);
}

bool ChangeHandleViewModel::canSave() const {
    return !m_busy && !HandleRule::trimSpacesAndTabs(m_value).isEmpty() && !unchanged();
}

QString ChangeHandleViewModel::saveLabel() const {
    return m_busy ? QStringLiteral("Saving…") : QStringLiteral("Save");
}

void ChangeHandleViewModel::save() {
    setError(QString());
    // Checked before the busy flag, so Save with nothing to change always closes the form, even
    // during a save.
    if (unchanged()) {
        emit back();
        return;
    }
    if (m_busy)
        return;
    setBusy(true);
    // The value is trimmed and lower-cased here, so the service gets the same handle that canSave
    // judged non-empty.
    startTask(this, runSave(HandleRule::trimSpacesAndTabs(m_value).toLower()));
}

QCoro::Task<void> ChangeHandleViewModel::runSave(QString handle) {
    // Watches for the view model being destroyed while the update is awaited.
    QPointer<ChangeHandleViewModel> self(this);
    std::exception_ptr failure;
    std::optional<Profile> profile;
    // The failure is captured and handled after the try block, so the error path runs outside the
    // catch handler.
    try {
        profile = co_await m_updater(std::move(handle));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setError(errorText(failure));
        setBusy(false);
        co_return;
    }
    emit saved(*profile);
    // A slot connected to saved() may delete this object, so the pointer is checked again before
    // clearing busy.
    if (self)
        setBusy(false);
}

void ChangeHandleViewModel::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    const bool before = canSave();
    m_busy = busy;
    emit busyChanged();
    updateCanSave(before);
}

void ChangeHandleViewModel::setError(const QString &error) {
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}

void ChangeHandleViewModel::updateCanSave(bool before) {
    if (before != canSave())
        emit canSaveChanged();
}

} // namespace plimzet
