/*
 * Checks the send screen's view model using a scratch settings store, a gated sender and a
 * recording player. Each test gets a fresh fixture, so QSettings points at a new, empty temporary
 * directory and nothing is saved at the start. The sender records its arguments and then waits at
 * the gate. A send therefore stays in progress until a test opens or fails the gate and calls
 * settle(). The player records every play instead of showing it, so a test can change choices
 * while a send is pending and compare what went out with what was played.
 */
#include "screens/SendViewModel.h"

#include "Gate.h"
#include "backend/Preferences.h"
#include "records/PlimzetError.h"

#include <QCoreApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// One recorded player call. The defaulted == lets a whole QList of plays be compared with
// EXPECT_EQ.
struct Played {
    QString emoji;
    PlimzetIntensity intensity;
    PlimzetDuration duration;
    PlimzetStyle style;
    bool operator==(const Played &) const = default;
};

// A send screen with its settings in a scratch store, its sends held at a gate and its plays
// recorded instead of shown.
class SendScreen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("PlimzetTest"));
        QCoreApplication::setApplicationName(QStringLiteral("SendScreenTest"));
        // Both formats are redirected, so whichever one the preferences use, reads and writes land
        // in this test's temporary directory and not in the user's settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());
        vm.setFriendId("id-bob");
        vm.setFriendHandle("bob");
        // The arguments are recorded before the co_await, so they can be checked while the gate
        // still holds the send.
        vm.setSender([this](QString to, QString emoji, PlimzetSettings settings) -> QCoro::Task<void> {
            sends.append({to, emoji, settings});
            co_await gate.pass();
        });
        vm.setPlayer([this](const QString &emoji, PlimzetIntensity i, PlimzetDuration d, PlimzetStyle s) {
            plays.append({emoji, i, d, s});
        });
    }

    struct Sent {
        QString to;
        QString emoji;
        PlimzetSettings settings;
    };

    QTemporaryDir scratch;
    Gate gate;
    SendViewModel vm;
    QList<Sent> sends;
    QList<Played> plays;
};

// The style lists are in index order: index 0 is the rain style and index 4 the burst one.
TEST_F(SendScreen, StartsWithSparklesMediumMediumRain) {
    vm.loadSettings();
    EXPECT_EQ(vm.emoji(), "✨");
    EXPECT_EQ(vm.intensityText(), "medium");
    EXPECT_EQ(vm.durationText(), "medium");
    EXPECT_EQ(vm.styleIdx(), 0);
    EXPECT_EQ(vm.styleIcons(), (QStringList{"↓", "↑", "←", "→", "✦"}));
    EXPECT_EQ(vm.styleLabels(), (QStringList{"Rain down", "Rise up", "Sweep left", "Sweep right", "Burst"}));
    EXPECT_EQ(Preferences::savedSendSettings(), std::nullopt); // loading saves nothing
}

TEST_F(SendScreen, RestoresTheSavedSettingsButNotTheEmoji) {
    // Only intensity, duration and style are stored. The emoji set on vm is not, so a second model
    // reads the three settings but starts with the default emoji.
    Preferences::saveSendSettings({PlimzetIntensity::large, PlimzetDuration::short_, PlimzetStyle::burst});
    vm.setEmoji("🔥");
    SendViewModel fresh;
    fresh.loadSettings();
    EXPECT_EQ(fresh.intensityText(), "large");
    EXPECT_EQ(fresh.durationText(), "short");
    EXPECT_EQ(fresh.styleIdx(), 4);
    EXPECT_EQ(fresh.emoji(), "✨");
}

TEST_F(SendScreen, ChangesAreSavedOnlyAfterTheSettingsWereRead) {
    // Before loadSettings a change is not saved, and loading with nothing saved keeps the choice
    // already made (index 4, massive). After loading, every setter saves all three values.
    // Out-of-range indexes are clamped and still save the whole set: intensity 99 gives the last
    // one (massive) and duration -3 the first (brief).
    vm.setIntensityIdx(4);
    EXPECT_EQ(Preferences::savedSendSettings(), std::nullopt);
    vm.loadSettings();
    EXPECT_EQ(vm.intensityIdx(), 4); // nothing saved: the choice stays
    const QList<std::pair<std::function<void()>, SavedSendSettings>> steps{
        {[&] { vm.setDurationIdx(0); },
         {PlimzetIntensity::massive, PlimzetDuration::brief, PlimzetStyle::rain}},
        {[&] { vm.setStyleIdx(2); }, {PlimzetIntensity::massive, PlimzetDuration::brief, PlimzetStyle::left}},
        {[&] { vm.setIntensityIdx(0); },
         {PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::left}},
        {[&] { vm.setIntensityIdx(99); },
         {PlimzetIntensity::massive, PlimzetDuration::brief, PlimzetStyle::left}},
        {[&] { vm.setDurationIdx(-3); },
         {PlimzetIntensity::massive, PlimzetDuration::brief, PlimzetStyle::left}},
    };
    for (int i = 0; i < steps.size(); ++i) {
        steps[i].first();
        EXPECT_EQ(Preferences::savedSendSettings(), steps[i].second) << "step " << i;
    }
}

// The backend receives the choices as they were when send() was pressed: the first emoji with
// medium, medium and rain. The local play uses the choices changed while the send waited: the
// later emoji, tiny intensity and burst, with the unchanged medium duration. The play and the sent
// signal come only after the gate opens.
TEST_F(SendScreen, TheBackendGetsTheValuesOfThePressAndTheLocalPlayThoseOfTheEnd) {
    vm.loadSettings();
    vm.setEmoji("🎉");
    QSignalSpy sent(&vm, &SendViewModel::sent);
    vm.send();
    // The sending state and its label switch on while the send still waits at the gate.
    EXPECT_TRUE(vm.sending());
    EXPECT_EQ(vm.sendLabel(), "Sending…");
    vm.setEmoji("🐶");
    vm.setIntensityIdx(0);
    vm.setStyleIdx(4);
    gate.open();
    settle();
    ASSERT_EQ(sends.size(), 1);
    EXPECT_EQ(sends[0].to, "id-bob");
    EXPECT_EQ(sends[0].emoji, "🎉");
    EXPECT_EQ(sends[0].settings,
              (PlimzetSettings{PlimzetIntensity::medium, PlimzetDuration::medium, PlimzetStyle::rain}));
    EXPECT_EQ(plays,
              (QList<Played>{{"🐶", PlimzetIntensity::tiny, PlimzetDuration::medium, PlimzetStyle::burst}}));
    EXPECT_EQ(sent.size(), 1);
    EXPECT_FALSE(vm.sending());
}

// A PlimzetError's message is shown exactly as given. A failed send plays nothing, emits no sent
// signal and leaves the emoji as it was.
TEST_F(SendScreen, AFailedSendShowsTheMessageVerbatimAndTheNextSendClearsIt) {
    vm.loadSettings();
    QSignalSpy sent(&vm, &SendViewModel::sent);
    vm.send();
    gate.fail(
        std::make_exception_ptr(PlimzetError(QStringLiteral("You can only send plimzets to friends."))));
    settle();
    EXPECT_EQ(vm.error(), "You can only send plimzets to friends.");
    EXPECT_FALSE(vm.sending());
    EXPECT_EQ(sent.size(), 0);
    EXPECT_TRUE(plays.isEmpty());
    EXPECT_EQ(vm.emoji(), "✨");
    // With no failure left on the gate, the second send can complete. Its send() clears the old
    // error at once, before the gate opens.
    gate.failure = nullptr;
    vm.send();
    EXPECT_EQ(vm.error(), QString());
    gate.open();
    settle();
    EXPECT_EQ(sent.size(), 1);
}

// Preview needs no loadSettings and never calls the sender. Duration index 4 is epic, while
// intensity and style keep their defaults.
TEST_F(SendScreen, PreviewPlaysTheCurrentChoiceWithoutSending) {
    vm.setEmoji("🦄");
    vm.setDurationIdx(4);
    vm.preview();
    EXPECT_TRUE(sends.isEmpty());
    EXPECT_EQ(plays,
              (QList<Played>{{"🦄", PlimzetIntensity::medium, PlimzetDuration::epic, PlimzetStyle::rain}}));
}

} // namespace
