/*
 * Checks that the sign-in screen's try-it row offers five emojis in a fixed order, and that
 * tapping each one plays it through the injected player as a small, brief rain, in the order
 * tapped.
 */
#include "screens/SignInViewModel.h"

#include <QList>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

TEST(SignInTryIt, EachEmojiPlaysASmallBriefRainOfItself) {
    struct Played {
        QString emoji;
        PlimzetIntensity intensity;
        PlimzetDuration duration;
        PlimzetStyle style;
        bool operator==(const Played &) const = default;
    };
    QList<Played> played;
    SignInViewModel vm;
    vm.setPlayer(
        [&](const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration, PlimzetStyle style) {
            played.append({emoji, intensity, duration, style});
        });
    const QStringList expected{"🎉", "❤️", "✨", "🔥", "🌈"};
    EXPECT_EQ(vm.tryEmojis(), expected);
    // Tapping every offered emoji in turn gives one play each, so play i must match emoji i.
    for (const QString &emoji : vm.tryEmojis())
        vm.tryEmoji(emoji);
    ASSERT_EQ(played.size(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(played[i],
                  (Played{expected[i], PlimzetIntensity::small, PlimzetDuration::brief, PlimzetStyle::rain}));
    }
}

} // namespace
