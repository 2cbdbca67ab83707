#include "Eventually.h"
#include "Records.h"
#include "ScreenHost.h"
#include "ScreenStates.h"
#include "TestPrinting.h"
#include "screens/EmojiTable.h"
#include "screens/MainViewModel.h"
#include "screens/Theme.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

using namespace plimzet;

// The screens driven by the keyboard alone: Tab and Shift+Tab walk every control in reading
// order with a visible ring, Enter and Space press, the arrows move in the emoji grid, the style
// buttons and the sliders, and Escape goes back.
namespace {

std::unique_ptr<ScreenHost> hostFor(const QString &stateName) {
    // The send screen reads its settings as it is built: none saved by an earlier test.
    QSettings().remove(QStringLiteral("plimzet.sendSettings"));
    const QList<ScreenState> states = screenStates();
    const auto state =
        std::find_if(states.begin(), states.end(), [&](const ScreenState &s) { return s.name == stateName; });
    auto host = std::make_unique<ScreenHost>(state->declaration);
    state->prepare(*host);
    return host;
}

// The focused item by the first object name on its way up, e.g. "emojiGrid" for a cell.
QString focusName(ScreenHost &host) {
    for (QQuickItem *item = host.window()->activeFocusItem(); item; item = item->parentItem()) {
        if (!item->objectName().isEmpty())
            return item->objectName();
    }
    return {};
}

// Whether the focused item shows that it has the focus: its ring, or a field's accent border.
bool showsFocus(ScreenHost &host) {
    QQuickItem *item = host.window()->activeFocusItem();
    if (!item)
        return false;
    for (QQuickItem *child : item->childItems()) {
        if (QString::fromUtf8(child->metaObject()->className()).startsWith("FocusRing") && child->isVisible())
            return true;
    }
    auto *background = item->property("background").value<QQuickItem *>();
    return background && background->property("border").value<QObject *>() &&
           background->property("border").value<QObject *>()->property("width").toInt() == 2;
}

void press(ScreenHost &host, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(host.window(), key, modifiers);
    host.settle(5);
}

// The stops that `count` presses of Tab (or Shift+Tab) reach, each with its ring checked.
QStringList walk(ScreenHost &host, int count, bool backwards = false) {
    QStringList stops;
    for (int i = 0; i < count; ++i) {
        press(host, backwards ? Qt::Key_Backtab : Qt::Key_Tab,
              backwards ? Qt::ShiftModifier : Qt::NoModifier);
        stops.append(focusName(host));
        EXPECT_TRUE(showsFocus(host)) << "no ring on " << stops.last().toStdString();
    }
    return stops;
}

TEST(Keyboard, TabReachesEveryControlInReadingOrderAndShiftTabGoesBack) {
    struct Case {
        QString state;
        QStringList stops; // from the first, once round
    };
    const QList<Case> cases{
        {"signin",
         {"googleButton", "appleButton", "try:🎉", "try:❤️", "try:✨", "try:🔥", "try:🌈", "quitButton"}},
        {"send",
         {"sendHeader", "sendButton", "previewButton", "emojiSearch", "emojiGrid", "intensitySlider",
          "durationSlider", "style0"}},
        {"friends",
         {"friend:id-bob", "history:id-bob", "remove:id-bob", "friend:id-ada", "history:id-ada",
          "remove:id-ada", "friend:id-kim", "history:id-kim", "remove:id-kim", "friend:id-lu",
          "history:id-lu", "remove:id-lu", "accept:r-in-1", "accept:r-in-2", "cancel:r-out-1"}},
        {"handle-typed", {"handleField", "handleBack", "handleSave"}},
        {"history", {"historyBack"}},
    };
    for (const Case &c : cases) {
        auto host = hostFor(c.state);
        // From no control at all (a state may have typed into a field), once round and back to
        // the first.
        if (QQuickItem *focused = host->window()->activeFocusItem())
            focused->setFocus(false);
        host->window()->contentItem()->forceActiveFocus();
        QStringList forward = walk(*host, int(c.stops.size()) + 1);
        EXPECT_EQ(forward.mid(0, c.stops.size()), c.stops) << c.state.toStdString();
        EXPECT_EQ(forward.last(), c.stops.first()) << c.state.toStdString();
        QStringList reversed = c.stops;
        std::reverse(reversed.begin(), reversed.end());
        EXPECT_EQ(walk(*host, int(c.stops.size()), true), reversed) << c.state.toStdString();
    }
}

TEST(Keyboard, EnterAndSpacePressTheFocusedControl) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        auto friends = hostFor("friends");
        QSignalSpy selected(friends->screen(), SIGNAL(friendSelected(QVariant)));
        QSignalSpy history(friends->screen(), SIGNAL(historyRequested(QVariant)));
        walk(*friends, 4); // the second friend
        press(*friends, key);
        ASSERT_EQ(selected.size(), 1) << key;
        EXPECT_EQ(selected[0][0].value<Friend>().id, "id-ada");
        walk(*friends, 1); // its clock
        press(*friends, key);
        ASSERT_EQ(history.size(), 1) << key;
        EXPECT_EQ(history[0][0].value<Friend>().id, "id-ada");

        auto send = hostFor("send");
        QSignalSpy back(send->screen(), SIGNAL(back()));
        walk(*send, 1);
        press(*send, key);
        EXPECT_EQ(back.size(), 1) << key;
    }
}

TEST(Keyboard, ArrowsMoveInTheEmojiGridTheSlidersAndTheStyles) {
    auto host = hostFor("send");
    QObject *vm = host->viewModel();
    const QList<EmojiEntry> &table = EmojiTable::all();
    walk(*host, 5);
    ASSERT_EQ(focusName(*host), "emojiGrid");
    // The ring starts on the chosen emoji (the first), then two right and one row down.
    press(*host, Qt::Key_Right);
    press(*host, Qt::Key_Right);
    press(*host, Qt::Key_Down);
    EXPECT_EQ(host->window()->activeFocusItem()->property("character").toString(), table[10].character);
    press(*host, Qt::Key_Return);
    EXPECT_EQ(vm->property("emoji").toString(), table[10].character);
    press(*host, Qt::Key_Left);
    press(*host, Qt::Key_Space);
    EXPECT_EQ(vm->property("emoji").toString(), table[9].character);

    walk(*host, 1);
    ASSERT_EQ(focusName(*host), "intensitySlider");
    const int intensity = vm->property("intensityIdx").toInt();
    press(*host, Qt::Key_Right);
    EXPECT_EQ(vm->property("intensityIdx").toInt(), intensity + 1);

    walk(*host, 2);
    ASSERT_EQ(focusName(*host), "style0");
    press(*host, Qt::Key_Right);
    press(*host, Qt::Key_Right);
    EXPECT_EQ(vm->property("styleIdx").toInt(), 2);
    EXPECT_EQ(focusName(*host), "style2");
    press(*host, Qt::Key_Left);
    EXPECT_EQ(vm->property("styleIdx").toInt(), 1);
    // The chosen style is the one stop of the row.
    EXPECT_EQ(walk(*host, 1, true), QStringList{"durationSlider"});
    EXPECT_EQ(walk(*host, 1), QStringList{"style1"});
}

TEST(Keyboard, EscapeGoesBackOneScreen) {
    struct Case {
        QString state;
        const char *signal; // emitted by the screen, or null for the friends screen
    };
    const QList<Case> cases{
        {"send", SIGNAL(back())},       {"history", SIGNAL(back())}, {"handle", SIGNAL(back())},
        {"friends-add-typed", nullptr}, {"friends", nullptr},
    };
    for (const Case &c : cases) {
        auto host = hostFor(c.state);
        std::unique_ptr<QSignalSpy> spy;
        if (c.signal)
            spy = std::make_unique<QSignalSpy>(host->screen(), c.signal);
        walk(*host, 1);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(host->window(), &escape);
        host->settle(5);
        if (spy) {
            EXPECT_EQ(spy->size(), 1) << c.state.toStdString();
        }
        if (c.state.startsWith("friends")) {
            EXPECT_FALSE(host->screen()->property("addOpen").toBool());
            // Only the list lets the key go on, to close the panel.
            EXPECT_EQ(escape.isAccepted(), c.state != "friends") << c.state.toStdString();
        }
    }
}

// The menu opens from its button with Enter, the arrows walk its items, Enter takes one, and
// Escape closes it without going further.
TEST(Keyboard, TheMenuWorksFromTheKeyboard) {
    auto host = hostFor("main");
    QObject *vm = host->viewModel();
    EXPECT_EQ(walk(*host, 3), (QStringList{"addButton", "dndButton", "menuButton"}));
    press(*host, Qt::Key_Return);
    ASSERT_TRUE(eventually([&] { return host->find("menuSignOut") != nullptr; }, 2000));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(host->window(), &escape);
    EXPECT_TRUE(escape.isAccepted()) << "the menu takes Escape";
    EXPECT_TRUE(eventually([&] { return !host->find("menuSignOut"); }, 2000));

    // Back on its button, Space opens it again.
    press(*host, Qt::Key_Space);
    const auto focusedText = [&] {
        QQuickItem *item = host->window()->activeFocusItem();
        return item ? item->property("text").toString() : QString();
    };
    // The menu takes the keyboard once it has opened.
    ASSERT_TRUE(
        eventually([&] { return host->find("menuSignOut") && focusName(*host) != "menuButton"; }, 2000));
    // Down from wherever the menu starts (its first item, or none yet) to "Change handle".
    for (int i = 0; i < 3 && focusedText() != "Change handle"; ++i)
        press(*host, Qt::Key_Down);
    ASSERT_EQ(focusedText(), "Change handle");
    press(*host, Qt::Key_Return);
    EXPECT_EQ(vm->property("content").value<MainViewModel::Content>(), MainViewModel::Content::ChangeHandle);
}

// From the key press to the frame that shows the ring moved: the time a person waits.
TEST(Keyboard, AnArrowInTheEmojiGridIsOnScreenWithinAFrameOrTwo) {
    auto host = hostFor("send");
    walk(*host, 5);
    ASSERT_EQ(focusName(*host), "emojiGrid");
    QList<qint64> micros;
    for (int i = 0; i < 24; ++i) {
        QSignalSpy swapped(host->window(), &QQuickWindow::frameSwapped);
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(host->window(), i % 8 < 4 ? Qt::Key_Right : Qt::Key_Left);
        ASSERT_TRUE(swapped.wait(1000));
        micros.append(clock.nsecsElapsed() / 1000);
    }
    std::sort(micros.begin(), micros.end());
    const qint64 median = micros[micros.size() / 2];
    std::printf("arrow key to frame in the emoji grid: median %.1f ms, worst %.1f ms\n", median / 1000.0,
                micros.last() / 1000.0);
    EXPECT_LT(median, 50'000);
}

} // namespace
