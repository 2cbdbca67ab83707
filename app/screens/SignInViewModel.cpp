/*
 * Plays a small, brief rain of a chosen emoji through a player that can be replaced, whose default
 * is the shared confetti controller.
 */
#include "screens/SignInViewModel.h"

#include "overlay/ConfettiController.h"

namespace plimzet {

SignInViewModel::SignInViewModel(QObject *parent)
    : QObject(parent), m_player([](const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration,
                                   PlimzetStyle style) {
          ConfettiController::shared().play(emoji, intensity, duration, style, std::nullopt);
      }) {}

QStringList SignInViewModel::tryEmojis() {
    // The same five entries on every call; QML reads them once as a constant property.
    return {QStringLiteral("\U0001F389"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("\u2728"),
            QStringLiteral("\U0001F525"), QStringLiteral("\U0001F308")};
}

void SignInViewModel::tryEmoji(const QString &emoji) {
    // Fixed settings, independent of the send screen's saved choices.
    m_player(emoji, PlimzetIntensity::small, PlimzetDuration::brief, PlimzetStyle::rain);
}

} // namespace plimzet
