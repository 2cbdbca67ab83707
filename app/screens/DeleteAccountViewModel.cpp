/*
 * Drives the delete-account confirmation through a replaceable deleter coroutine. confirm() clears
 * the error, raises busy and starts runDelete as a detached task. runDelete turns the result into
 * either deleted() or an error that also lowers busy.
 */
#include "screens/DeleteAccountViewModel.h"

#include "async/StartTask.h"
#include "backend/AccountService.h"
#include "screens/ErrorText.h"

#include <QPointer>

namespace plimzet {

DeleteAccountViewModel::DeleteAccountViewModel(QObject *parent)
    : QObject(parent), m_deleter([] { return AccountService::deleteMyAccount(); }) {}

QString DeleteAccountViewModel::deleteLabel() const {
    return m_busy ? QStringLiteral("Deleting…") : QStringLiteral("Delete account");
}

void DeleteAccountViewModel::confirm() {
    // Returning here keeps a second tap from starting a parallel deletion.
    if (m_busy)
        return;
    setError(QString());
    setBusy(true);
    startTask(this, runDelete());
}

QCoro::Task<void> DeleteAccountViewModel::runDelete() {
    QPointer<DeleteAccountViewModel> self(this);
    const std::optional<QString> failure = co_await failureOf(m_deleter());
    // The confirmation was destroyed during the call, so nothing is reported.
    if (!self)
        co_return;
    if (failure) {
        setError(*failure);
        setBusy(false);
        co_return;
    }
    // Busy is left on here on purpose, as the header describes.
    emit deleted();
}

void DeleteAccountViewModel::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void DeleteAccountViewModel::setError(const QString &error) {
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}

} // namespace plimzet
