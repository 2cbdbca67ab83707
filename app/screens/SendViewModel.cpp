/*
 * Holds the send screen's choices as indices. setIndex clamps each write, emits settingsChanged
 * and calls persist, which saves only once loadSettings has set m_loaded. The enum getters map
 * indices through allCases, and style maps through the local styleOptions table, which also
 * supplies the icons and labels. send captures the current values and starts runSend, which plays
 * and emits sent on success or shows the error otherwise. Sender and Player can be replaced; the
 * defaults call the plimzet service and the shared confetti controller.
 */
#include "screens/SendViewModel.h"

#include "async/StartTask.h"
#include "backend/PlimzetService.h"
#include "backend/Preferences.h"
#include "overlay/ConfettiController.h"
#include "screens/ErrorText.h"

#include <QPointer>

namespace plimzet {

namespace {

struct StyleOption {
    PlimzetStyle value;
    const char *icon;
    const char *label;
};

// This table's order defines styleIdx: index 0 is rain, the default, and the icons and labels come
// out in the same order.
const StyleOption styleOptions[] = {
    {PlimzetStyle::rain, "↓", "Rain down"},  {PlimzetStyle::rise, "↑", "Rise up"},
    {PlimzetStyle::left, "←", "Sweep left"}, {PlimzetStyle::right, "→", "Sweep right"},
    {PlimzetStyle::burst, "✦", "Burst"},
};
constexpr int styleCount = int(std::size(styleOptions));

// The position of a case in allCases, the same list that the index getters read.
template <typename E> int indexOf(E value) {
    return int(allCases<E>().indexOf(value));
}

} // namespace

SendViewModel::SendViewModel(QObject *parent)
    : QObject(parent), m_sender([](QString to, QString emoji, PlimzetSettings settings) -> QCoro::Task<void> {
          co_await PlimzetService::send(std::move(to), std::move(emoji), std::move(settings));
      }),
      m_player(
          [](const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration, PlimzetStyle style) {
              ConfettiController::shared().play(emoji, intensity, duration, style, std::nullopt);
          }) {}

void SendViewModel::setFriendId(const QString &id) {
    if (id == m_friendId)
        return;
    m_friendId = id;
    emit friendChanged();
}

void SendViewModel::setFriendHandle(const QString &handle) {
    if (handle == m_friendHandle)
        return;
    m_friendHandle = handle;
    emit friendChanged();
}

void SendViewModel::setEmoji(const QString &emoji) {
    if (emoji == m_emoji)
        return;
    m_emoji = emoji;
    emit emojiChanged();
}

// Indices only ever point into their lists: out-of-range writes are clamped.
void SendViewModel::setIndex(int &field, int index, int count) {
    // Example: with count 5, index 7 becomes 4 and -1 becomes 0. A clamped value equal to the
    // current one emits nothing and saves nothing.
    index = std::clamp(index, 0, count - 1);
    if (index == field)
        return;
    field = index;
    emit settingsChanged();
    persist();
}

void SendViewModel::setIntensityIdx(int index) {
    setIndex(m_intensityIdx, index, int(allCases<PlimzetIntensity>().size()));
}

void SendViewModel::setDurationIdx(int index) {
    setIndex(m_durationIdx, index, int(allCases<PlimzetDuration>().size()));
}

void SendViewModel::setStyleIdx(int index) {
    setIndex(m_styleIdx, index, styleCount);
}

PlimzetIntensity SendViewModel::intensity() const {
    return allCases<PlimzetIntensity>()[m_intensityIdx];
}

PlimzetDuration SendViewModel::duration() const {
    return allCases<PlimzetDuration>()[m_durationIdx];
}

PlimzetStyle SendViewModel::style() const {
    return styleOptions[m_styleIdx].value;
}

QString SendViewModel::sendLabel() const {
    return m_sending ? QStringLiteral("Sending…") : QStringLiteral("Send");
}

QStringList SendViewModel::styleIcons() const {
    QStringList icons;
    for (const StyleOption &option : styleOptions)
        icons.append(QString::fromUtf8(option.icon));
    return icons;
}

QStringList SendViewModel::styleLabels() const {
    QStringList labels;
    for (const StyleOption &option : styleOptions)
        labels.append(QString::fromUtf8(option.label));
    return labels;
}

void SendViewModel::loadSettings() {
    if (const std::optional<SavedSendSettings> saved = Preferences::savedSendSettings()) {
        // Set all three before anything is saved: loaded is still false here.
        m_intensityIdx = indexOf(saved->intensity);
        m_durationIdx = indexOf(saved->duration);
        // Style is matched against the local table rather than allCases, because styleIdx indexes
        // that table; an unmatched saved style leaves m_styleIdx unchanged.
        for (int i = 0; i < styleCount; ++i) {
            if (styleOptions[i].value == saved->style) {
                m_styleIdx = i;
                break;
            }
        }
        emit settingsChanged();
    }
    // Set after the values, so restoring them triggers no save; later calls reload the values but
    // do not emit loadedChanged again.
    if (!m_loaded) {
        m_loaded = true;
        emit loadedChanged();
    }
}

void SendViewModel::persist() {
    if (!m_loaded)
        return;
    Preferences::saveSendSettings(SavedSendSettings{intensity(), duration(), style()});
}

void SendViewModel::preview() {
    // Uses only the local player; nothing is sent.
    m_player(m_emoji, intensity(), duration(), style());
}

void SendViewModel::send() {
    setError(QString());
    PlimzetSettings settings{intensity(), duration(), style()};
    // The friend id, emoji and settings are copied now, so later changes do not alter this send.
    startTask(this, runSend(m_friendId, m_emoji, std::move(settings)));
}

QCoro::Task<void> SendViewModel::runSend(QString toUserId, QString emoji, PlimzetSettings settings) {
    QPointer<SendViewModel> self(this);
    // The request is on its way before the screen shows the busy state: the repaint that follows
    // must not hold it up.
    auto pending = failureOf(m_sender(std::move(toUserId), std::move(emoji), std::move(settings)));
    setSending(true);
    const std::optional<QString> failure = co_await pending;
    if (!self)
        co_return;
    if (failure) {
        setError(*failure);
        setSending(false);
        co_return;
    }
    // The choices may have changed while the send was in flight: play what is chosen now.
    m_player(m_emoji, intensity(), duration(), style());
    emit sent();
    // Handlers of sent() run before this line and may destroy the object, so the guard is checked
    // again.
    if (self)
        setSending(false);
}

void SendViewModel::setSending(bool sending) {
    if (sending == m_sending)
        return;
    m_sending = sending;
    emit sendingChanged();
}

void SendViewModel::setError(const QString &error) {
    if (error == m_error)
        return;
    m_error = error;
    emit errorChanged();
}

} // namespace plimzet
