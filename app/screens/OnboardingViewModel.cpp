/*
 * Drives the first-run form: setHandle filters the text and calls scheduleCheck. scheduleCheck
 * bumps a generation counter, clears the last answer and, for a handle that passes the rule,
 * starts check. check waits the debounce, asks the checker, and applies the answer through
 * setAvailable only if its generation and value are still current. status() is recomputed on each
 * read, and statusText and canSubmit derive from it, so statusChanged covers all three. submit
 * starts create, which keeps the busy flag set until finishSubmit on success and clears it on
 * failure.
 */
#include "screens/OnboardingViewModel.h"

#include "async/StartTask.h"
#include "backend/ProfileService.h"
#include "records/HandleRule.h"
#include "screens/ErrorText.h"
#include "screens/HandleInput.h"

#include <QCoroTimer>
#include <QPointer>

namespace plimzet {

// The defaults call the profile service directly; setChecker and setCreator replace them, and
// check and create reach the service only through these two members.
OnboardingViewModel::OnboardingViewModel(QObject *parent)
    : QObject(parent),
      m_checker([](QString handle) { return ProfileService::isHandleAvailable(std::move(handle)); }),
      m_creator([](QString handle, QString displayName, std::optional<QString> avatarURL) {
          return ProfileService::createMyProfile(std::move(handle), std::move(displayName),
                                                 std::move(avatarURL));
      }) {}

void OnboardingViewModel::setHandle(const QString &typed) {
    const QString cleaned = HandleInput::filter(typed);
    // Comparing the filtered text rather than the typed one means a keystroke that the filter
    // removes entirely starts no new lookup.
    if (cleaned == m_handle) {
        // The field shows what was typed: told again, it shows the handle without the dropped
        // characters.
        if (cleaned != typed)
            emit handleChanged();
        return;
    }
    m_handle = cleaned;
    emit handleChanged();
    scheduleCheck(cleaned);
}

void OnboardingViewModel::setDisplayName(const QString &name) {
    if (name == m_displayName)
        return;
    m_displayName = name;
    emit displayNameChanged();
}

void OnboardingViewModel::setAvatarURL(const QString &url) {
    std::optional<QString> value = url.isEmpty() ? std::nullopt : std::optional<QString>(url);
    if (value == m_avatarURL)
        return;
    m_avatarURL = std::move(value);
    emit avatarURLChanged();
}

void OnboardingViewModel::scheduleCheck(const QString &value) {
    // The answer for the previous value no longer applies, and its pending lookup is superseded.
    ++m_checkGeneration;
    m_available.reset();
    emit statusChanged();
    if (!HandleRule::isValid(value))
        return;
    // The generation is passed by value so the coroutine can later tell whether a newer
    // scheduleCheck has run since it started.
    startTask(this, check(value, m_checkGeneration));
}

QCoro::Task<void> OnboardingViewModel::check(QString value, quint64 generation) {
    // The coroutine can resume after the object is gone, so every member access after a suspension
    // goes through this guard.
    QPointer<OnboardingViewModel> self(this);
    co_await QCoro::sleepFor(m_debounce);
    if (!self || generation != self->m_checkGeneration)
        co_return;
    std::optional<bool> answer;
    try {
        answer = co_await self->m_checker(value);
    } catch (const std::exception &) {
        // A failed lookup is silent: the status stays blank until the handle is edited again.
    }
    // Checked again after the lookup: typing "abc" and then "abcd" while "abc" is being looked up
    // bumps the generation, so the answer for "abc" is dropped instead of being shown for "abcd".
    if (!self || generation != self->m_checkGeneration || self->m_handle != value)
        co_return;
    // A failed lookup passes nullopt, which equals the state scheduleCheck left, so no extra
    // statusChanged is emitted.
    self->setAvailable(answer);
}

void OnboardingViewModel::setAvailable(std::optional<bool> available) {
    if (available == m_available)
        return;
    m_available = available;
    emit statusChanged();
}

OnboardingViewModel::Status OnboardingViewModel::status() const {
    // An invalid handle never carries an answer, because scheduleCheck starts no lookup for it; so
    // reaching the last line means a lookup for this exact handle has finished.
    if (m_handle.isEmpty())
        return Status::Empty;
    if (!HandleRule::isValid(m_handle))
        return Status::BreaksRule;
    if (!m_available)
        return Status::Unknown;
    return *m_available ? Status::Available : Status::Taken;
}

QString OnboardingViewModel::statusText() const {
    switch (status()) {
    case Status::Empty:
        return QStringLiteral("3–20 chars: a–z, 0–9, underscore.");
    case Status::BreaksRule:
        return QStringLiteral("Must be 3–20 chars: a–z, 0–9, underscore.");
    case Status::Unknown:
        // Keeps the line's height while there is no answer.
        return QStringLiteral(" ");
    case Status::Taken:
        return QStringLiteral("Taken");
    case Status::Available:
        break;
    }
    return QStringLiteral("Available ✓");
}

bool OnboardingViewModel::canSubmit() const {
    // Busy is part of this test, which is why setBusy also emits statusChanged.
    return status() == Status::Available && !m_busy;
}

QString OnboardingViewModel::submitLabel() const {
    return m_busy ? QStringLiteral("Saving…") : QStringLiteral("Continue");
}

void OnboardingViewModel::submit() {
    if (!canSubmit())
        return;
    setError(QString());
    setBusy(true);
    // The values are copied at this moment, so edits made during the request do not change what is
    // created.
    startTask(this, create(m_handle, m_displayName, m_avatarURL));
}

QCoro::Task<void> OnboardingViewModel::create(QString handle, QString displayName,
                                              std::optional<QString> avatarURL) {
    QPointer<OnboardingViewModel> self(this);
    const std::optional<QString> failure =
        co_await failureOf(m_creator(std::move(handle), std::move(displayName), std::move(avatarURL)));
    if (!self)
        co_return;
    if (failure) {
        setError(*failure);
        setBusy(false);
        // The earlier "available" may be what the failure contradicts (someone took the handle
        // meanwhile): it is looked up again rather than shown beside the error.
        scheduleCheck(m_handle);
        co_return;
    }
    // Busy stays set on success: the owner's finishSubmit clears it after reloading, which keeps
    // the button disabled until then.
    emit created();
}

void OnboardingViewModel::finishSubmit() {
    setBusy(false);
}

void OnboardingViewModel::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
    emit statusChanged();
}

void OnboardingViewModel::setError(const QString &error) {
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}

} // namespace plimzet
