/*
 * Draws the app's QML screens inside a ScreenHost and checks the result. A parameterized suite
 * walks every named state from screenStates() in both light and dark schemes, and the Rendered
 * fixture checks single behaviours: friend rows, emoji picking, handle filtering, avatar loading
 * and the contrast reader itself. Each test builds a host from a QML declaration string, drives it
 * with hover, click and typeInto, and then reads properties, visible texts or pixels from a grab.
 * Theme::shared() is process-wide state, so every test that forces a scheme leaves Light forced
 * again or relies on the fixture doing so.
 */
#include "ContrastReadings.h"
#include "Eventually.h"
#include "Records.h"
#include "ScreenHost.h"
#include "ScreenStates.h"
#include "TestPrinting.h"
#include "screens/AvatarImage.h"
#include "screens/FriendsViewModel.h"
#include "screens/Theme.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// Collects the state names, in screenStates() order, for instantiating the parameterized suite.
QStringList namesOf(const QList<ScreenState> &states) {
    QStringList names;
    for (const ScreenState &state : states)
        names.append(state.name);
    return names;
}

class ScreenInState : public ::testing::TestWithParam<QString> {};

// Each screen state drawn for real: the picture is the panel's width and not blank, every text,
// banner and button the state must show is there, enabled or disabled as it must be, and all of
// it is readable.
TEST_P(ScreenInState, ShowsWhatItMust) {
    const QList<ScreenState> states = screenStates();
    // The parameter is only a name, so the state is found again here. The dereference relies on
    // the name being present, which holds because both lists come from screenStates().
    const ScreenState &state = *std::find_if(states.begin(), states.end(),
                                             [&](const ScreenState &s) { return s.name == GetParam(); });
    // Each state is drawn once per scheme, and every check below runs for both.
    for (Theme::Scheme scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
        Theme::shared().setForced(scheme);
        // A fresh host is built for each scheme, so the screen is constructed while that scheme is
        // forced.
        ScreenHost host(state.declaration);
        state.prepare(host);
        const QImage image = host.grab();
        ASSERT_FALSE(image.isNull());
        // Divides by the device pixel ratio so the check is in logical points. For example, a
        // 640-pixel grab at ratio 2 gives 320.
        EXPECT_EQ(qRound(image.width() / image.devicePixelRatio()), 320);
        // The panel background shows at the corner, and something is drawn on it.
        const QRgb corner = image.pixel(1, 1);
        EXPECT_EQ(QColor(corner).rgb(), Theme::shared().background().rgb());
        bool drawn = false;
        // Samples every second pixel in each direction and stops at the first one that differs
        // from the corner colour.
        for (int y = 0; y < image.height() && !drawn; y += 2) {
            for (int x = 0; x < image.width() && !drawn; x += 2)
                drawn = image.pixel(x, y) != corner;
        }
        EXPECT_TRUE(drawn);
        // Every text, symbol and outline reads as the accessibility guidelines ask (AA); the
        // screens_contrast command prints them all.
        for (const ContrastReading &reading : readContrast(host.window(), image))
            EXPECT_TRUE(reading.passes()) << reading.kind.toStdString() << " \"" << reading.what.toStdString()
                                          << "\" at " << reading.ratio << ":1, under " << reading.minimum;

        // Matching is by whole string, so a mustShow entry must equal one visible text exactly; a
        // substring does not count.
        const QStringList texts = host.visibleTexts();
        for (const QString &text : state.mustShow)
            EXPECT_TRUE(texts.contains(text))
                << text.toStdString() << " missing in " << texts.join(" | ").toStdString();
        for (const QString &text : state.mustNotShow)
            EXPECT_FALSE(texts.contains(text)) << text.toStdString() << " shown";
        for (const QString &label : state.enabledButtons) {
            QQuickItem *button = host.button(label);
            // A missing button ends the test through ASSERT, which also skips the remaining
            // scheme.
            ASSERT_NE(button, nullptr) << label.toStdString();
            EXPECT_TRUE(button->isEnabled()) << label.toStdString();
        }
        for (const QString &label : state.disabledButtons) {
            QQuickItem *button = host.button(label);
            ASSERT_NE(button, nullptr) << label.toStdString();
            EXPECT_FALSE(button->isEnabled()) << label.toStdString();
        }
    }
    // The loop leaves Dark forced, and the theme outlives this test, so Light is restored here.
    Theme::shared().setForced(Theme::Scheme::Light);
}

// gtest parameter names may hold only letters, digits and underscores, so hyphens become
// underscores; a state named a-b is reported as a_b.
INSTANTIATE_TEST_SUITE_P(Screens, ScreenInState, ::testing::ValuesIn(namesOf(screenStates())),
                         [](const auto &param) {
                             QString name = param.param;
                             return name.replace(u'-', u'_').toStdString();
                         });

class Rendered : public ::testing::Test {
protected:
    // Pixel and colour expectations in this fixture assume Light, whatever an earlier test forced.
    void SetUp() override { Theme::shared().setForced(Theme::Scheme::Light); }
};

// qobject_cast yields null when the host's view model is not a FriendsViewModel.
FriendsViewModel *friendsModel(ScreenHost &host) {
    return qobject_cast<FriendsViewModel *>(host.viewModel());
}

// Sets the list before friendsLoaded, then settles so the rows exist before a test looks them up
// with find.
void listFriends(ScreenHost &host, const QList<Friend> &friends) {
    host.screen()->setProperty("friends", QVariant::fromValue(friends));
    host.screen()->setProperty("friendsLoaded", true);
    host.settle();
}

// Row buttons are found as "history:<id>" and "remove:<id>" and exist only on the hovered row.
// Once Ben is hovered, Ann's buttons are gone and hoveredId follows the hover.
TEST_F(Rendered, MovingFromRowToRowHighlightsOnlyTheSecondWithItsButtons) {
    ScreenHost host(QStringLiteral("FriendsView { }"));
    listFriends(host, {friendOf("id-a", "ann", "Ann"), friendOf("id-b", "ben", "Ben")});
    host.hover(host.find("friend:id-a"));
    EXPECT_NE(host.find("history:id-a"), nullptr);
    host.hover(host.find("friend:id-b"));
    EXPECT_EQ(host.find("history:id-a"), nullptr);
    EXPECT_EQ(host.find("remove:id-a"), nullptr);
    ASSERT_NE(host.find("history:id-b"), nullptr);
    EXPECT_NE(host.find("remove:id-b"), nullptr);
    EXPECT_EQ(friendsModel(host)->hoveredId(), "id-b");
    // The history button's help text carries the friend's handle with an @.
    EXPECT_EQ(host.find("history:id-b")->property("help").toString(), "History with @ben");
    EXPECT_EQ(host.find("remove:id-b")->property("help").toString(), "Remove friend");
}

// Clicking the clock on a hovered row must emit only historyRequested. A click elsewhere on a row
// emits friendSelected.
TEST_F(Rendered, ClockOpensTheHistoryAndARowClickTheSendScreen) {
    ScreenHost host(QStringLiteral("FriendsView { }"));
    listFriends(host, {friendOf("id-a", "ann", "Ann"), friendOf("id-b", "ben", "Ben")});
    QSignalSpy selected(host.screen(), SIGNAL(friendSelected(QVariant)));
    QSignalSpy history(host.screen(), SIGNAL(historyRequested(QVariant)));
    host.hover(host.find("friend:id-b"));
    host.click(host.find("history:id-b"));
    EXPECT_EQ(selected.size(), 0);
    ASSERT_EQ(history.size(), 1);
    // Each signal carries the Friend wrapped in a QVariant as its first argument.
    EXPECT_EQ(history[0][0].value<Friend>().id, "id-b");
    // Near the row's edge, away from the buttons.
    host.click(host.find("friend:id-a"), QPointF(3, 3));
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].value<Friend>().id, "id-a");
}

// Only friendsLoaded is set, with no friends, so the empty list's "Add your first friend" button
// appears.
TEST_F(Rendered, AddYourFirstFriendOpensTheFormAndBackEmptiesIt) {
    ScreenHost host(QStringLiteral("FriendsView { }"));
    host.screen()->setProperty("friendsLoaded", true);
    host.settle();
    host.click(host.button("Add your first friend"));
    EXPECT_TRUE(host.screen()->property("addOpen").toBool());
    host.typeInto(host.find("addField"), QStringLiteral("someone"));
    host.click(host.button("Back"));
    EXPECT_FALSE(host.screen()->property("addOpen").toBool());
    // Reopening through the property shows whether Back cleared what was typed before it.
    host.screen()->setProperty("addOpen", true);
    host.settle();
    EXPECT_EQ(host.find("addField")->property("text").toString(), QString());
}

TEST_F(Rendered, PickingAnEmojiMakesItTheChosenOneAndHighlightsIt) {
    ScreenHost host(QStringLiteral("SendView { }"));
    // The screen keeps its height while the search narrows the grid, down to nothing found.
    const qreal height = host.screen()->implicitHeight();
    // "dance" narrows the grid to two entries. The click at (10, 10), near the grid's top-left
    // corner, is expected to choose 💃.
    host.typeInto(host.find("emojiSearch"), QStringLiteral("dance"));
    QQuickItem *grid = host.find("emojiGrid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->property("count").toInt(), 2);
    EXPECT_EQ(host.screen()->implicitHeight(), height);
    host.click(grid, QPointF(10, 10));
    EXPECT_EQ(host.viewModel()->property("emoji").toString(), "💃");
    EXPECT_EQ(host.find("chosenEmoji")->property("text").toString(), "💃");
    // A search that finds nothing hides the grid, but the earlier choice stays in the view model.
    host.typeInto(host.find("emojiSearch"), QStringLiteral("🔥"));
    EXPECT_FALSE(grid->isVisible());
    EXPECT_EQ(host.screen()->implicitHeight(), height);
    EXPECT_EQ(host.viewModel()->property("emoji").toString(), "💃");
}

TEST_F(Rendered, AStyleButtonChoosesItsStyle) {
    ScreenHost host(QStringLiteral("SendView { }"));
    // The button found as "style4" must set the view model's styleIdx to 4.
    QQuickItem *burst = host.find("style4");
    ASSERT_NE(burst, nullptr);
    host.click(burst);
    EXPECT_EQ(host.viewModel()->property("styleIdx").toInt(), 4);
}

TEST_F(Rendered, TheHandleFieldKeepsOnlyWhatAHandleMayHold) {
    ScreenHost host(QStringLiteral("ChangeHandleView { currentHandle: \"alice\" }"));
    QQuickItem *field = host.find("handleField");
    // The field lowercases the input and drops spaces and hyphens, but keeps ø, digits and the
    // underscore: "New Name-ØK_1" becomes "newnameøk_1".
    host.typeInto(field, QStringLiteral("New Name-ØK_1"));
    EXPECT_EQ(field->property("text").toString(), "newnameøk_1");
    // "  ALICE" filters to "alice", the current handle, so there is nothing to save and Save is
    // disabled.
    host.typeInto(field, QStringLiteral("  ALICE"));
    EXPECT_FALSE(host.button("Save")->isEnabled());
}

// Typed one key at a time: a character the handle cannot hold leaves the field too, also when the
// handle before it was already complete.
TEST_F(Rendered, TheOnboardingHandleFieldShowsOnlyTheHandle) {
    ScreenHost host(QStringLiteral("OnboardingView { }"));
    QQuickItem *field = host.find("handleField");
    host.typeInto(field, QStringLiteral("Cora-"));
    // The trailing hyphen is dropped, as is the trailing space in the next step.
    EXPECT_EQ(field->property("text").toString(), "cora");
    host.typeInto(field, QStringLiteral("cora "));
    EXPECT_EQ(field->property("text").toString(), "cora");
}

TEST_F(Rendered, TheRotatingPromptChangesOnlyAfterItsInterval) {
    // With an interval of 400 ms, the prompt must still be the first one at 150 ms, and a
    // different one must appear within 3000 ms.
    ScreenHost host(QStringLiteral("RotatingPrompt { interval: 400 }"));
    const QString first = host.screen()->property("prompt").toString();
    EXPECT_FALSE(first.isEmpty());
    host.settle(150);
    EXPECT_EQ(host.screen()->property("prompt").toString(), first);
    EXPECT_TRUE(eventually([&] { return host.screen()->property("prompt").toString() != first; }, 3000));
}

TEST_F(Rendered, AvatarsLoadWithoutBlockingAndFallBackToThePlainCircle) {
    struct Case {
        QString url;
        AvatarImage::Status settled;
    };
    // An empty string, a non-address and an address with no host settle as Null. An unreachable
    // local address and a missing file settle as Error, and the sample avatar settles as Ready.
    const QList<Case> cases{
        {QString(), AvatarImage::Status::Null},
        {QStringLiteral("not a url"), AvatarImage::Status::Null},
        {QStringLiteral("http://"), AvatarImage::Status::Null},
        {QStringLiteral("http://127.0.0.1:9/gone.png"), AvatarImage::Status::Error},
        {QUrl::fromLocalFile(QStringLiteral("/nonexistent/a.png")).toString(), AvatarImage::Status::Error},
        {sampleAvatarUrl(), AvatarImage::Status::Ready},
    };
    for (const Case &c : cases) {
        ScreenHost host(QStringLiteral("Avatar { size: 32 }"));
        host.screen()->setProperty("url", c.url);
        // Setting the address returns at once; the picture arrives later.
        EXPECT_TRUE(eventually(
            [&] { return host.screen()->property("status").value<AvatarImage::Status>() == c.settled; },
            5000))
            << c.url.toStdString();
        const QImage image = host.grab();
        const qreal dpr = image.devicePixelRatio();
        // Points are offset by (12, 6), where the avatar sits in the grab, and scaled by dpr.
        // Adding 16 reaches the middle of the 32-point square.
        const QColor centre = image.pixelColor(int((12 + 16) * dpr), int((6 + 16) * dpr));
        const QColor background = Theme::shared().background();
        // A ready picture is expected to be strongly red at its centre, which depends on the
        // sample image. Any other status only has to differ from the panel.
        if (c.settled == AvatarImage::Status::Ready)
            EXPECT_GT(centre.red(), 200) << "the picture fills the circle";
        else
            EXPECT_NE(centre.rgb(), background.rgb()) << "the plain circle shows";
        // Outside the circle, at the square's corner, the panel shows through.
        EXPECT_EQ(image.pixelColor(int((12 + 1) * dpr), int((6 + 1) * dpr)).rgb(), background.rgb());
    }
}

// Without a picture, a named person shows white initials on the colour of their id.
TEST_F(Rendered, AvatarWithoutAPictureShowsInitialsOnTheColourOfTheId) {
    ScreenHost host(QStringLiteral("Avatar { size: 32; name: \"Ada Lovelace\"; seed: \"id-ada\" }"));
    const QImage image = host.grab();
    const qreal dpr = image.devicePixelRatio();
    const QColor expected = AvatarImage::placeholderColor(QStringLiteral("id-ada"));
    // Inside the circle, left of the letters.
    EXPECT_EQ(image.pixelColor(int((12 + 4) * dpr), int((6 + 16) * dpr)).rgb(), expected.rgb());
    // Counts pixels with lightness above 200 in the central 16 by 16 points. It needs more than 10
    // per square point of dpr, so more than 40 at ratio 2.
    int white = 0;
    for (int y = int((6 + 8) * dpr); y < int((6 + 24) * dpr); ++y)
        for (int x = int((12 + 8) * dpr); x < int((12 + 24) * dpr); ++x)
            white += image.pixelColor(x, y).lightness() > 200;
    EXPECT_GT(white, int(10 * dpr * dpr)) << "the initials are drawn";
}

TEST_F(Rendered, TheAppleButtonIsBlackOnALightPanelAndWhiteOnADarkOne) {
    // Each scheme is paired with the face colour the button must show in it.
    for (const auto &[scheme, face] : {std::pair{Theme::Scheme::Light, QColor(Qt::black)},
                                       std::pair{Theme::Scheme::Dark, QColor(Qt::white)}}) {
        Theme::shared().setForced(scheme);
        ScreenHost host(QStringLiteral("SignInView { }"));
        QQuickItem *apple = host.find("appleButton");
        ASSERT_NE(apple, nullptr);
        EXPECT_EQ(qRound(apple->height()), 38);
        const QImage image = host.grab();
        // The sample point is 8 points inside the button's left edge at mid-height, mapped to
        // scene coordinates and scaled to grab pixels.
        const QPointF inside = apple->mapToScene(QPointF(8, apple->height() / 2)) * image.devicePixelRatio();
        EXPECT_EQ(image.pixelColor(inside.toPoint()).rgb(), face.rgb()) << int(scheme);
    }
}

// A handle too long for the header is capped at 90 points wide and reports itself truncated.
TEST_F(Rendered, TheMainHeaderCutsALongHandleAtNinetyPoints) {
    ScreenHost host(QStringLiteral(
        "MainView { profile: ({ id: \"id-me\", handle: \"a_very_long_handle_xx\", avatar_url: \"\" }) }"));
    QQuickItem *handle = host.find("headerHandle");
    ASSERT_NE(handle, nullptr);
    EXPECT_LE(handle->width(), 90);
    EXPECT_TRUE(handle->property("truncated").toBool());
}

// The contrast reader judges what is drawn: a parent's opacity, the size of the text, a banner's
// tint and a field's outline all count.
TEST_F(Rendered, TheContrastReaderJudgesTextsAsDrawn) {
    struct Case {
        QString declaration;
        QString what;
        bool passes;
    };
    // Each case names the reading to find and whether it should pass. The same #8a8a8a grey fails
    // at 13 px and passes at 24 px, because large text has a lower minimum. Theme.fg fails under a
    // parent's 0.45 opacity.
    const QList<Case> cases{
        {"Text { text: \"pale\"; color: \"#aaaaaa\" }", "pale", false},
        {"Text { text: \"plain\"; color: Theme.fg }", "plain", true},
        {"Item { implicitHeight: 20; opacity: 0.45; Text { text: \"dimmed\"; color: Theme.fg } }", "dimmed",
         false},
        {"Text { text: \"grey\"; color: \"#8a8a8a\"; font.pixelSize: 13 }", "grey", false},
        {"Text { text: \"grey\"; color: \"#8a8a8a\"; font.pixelSize: 24 }", "grey", true},
        {"ErrorBanner { text: \"Could not reach the server.\"; tone: \"#ef4444\" }",
         "Could not reach the server.", false},
        {"ErrorBanner { text: \"Could not reach the server.\" }", "Could not reach the server.", true},
        {"PanelButton { kind: \"prominent\"; text: \"Saving…\"; enabled: false; busy: true }", "Saving…",
         true},
        {"PanelButton { kind: \"prominent\"; text: \"Continue\"; enabled: false }", "Continue", true},
        {"PanelTextField { }", "screen", true}, // the host names the screen
        {"Rectangle { implicitHeight: 30; color: \"white\"; Text { text: \"on white\"; color: \"#949494\" } "
         "}",
         "on white", false},
    };
    for (const Case &c : cases) {
        ScreenHost host(c.declaration);
        const QList<ContrastReading> readings = readContrast(host.window(), host.grab());
        // If several readings share the name, only the first is judged.
        const auto found = std::find_if(readings.begin(), readings.end(),
                                        [&](const ContrastReading &r) { return r.what == c.what; });
        ASSERT_NE(found, readings.end()) << c.declaration.toStdString();
        EXPECT_EQ(found->passes(), c.passes) << c.declaration.toStdString() << ": " << found->ratio;
    }
}

// An open pop-up (the menu) hides what lies under it: only what it shows is read.
TEST_F(Rendered, TheContrastReaderSkipsWhatAnOpenPopupCovers) {
    // "under" lies beneath the open menu, so the reader must leave it out and still report the
    // menu's items.
    ScreenHost host(QStringLiteral(
        "Item { implicitWidth: 200; implicitHeight: 80; Text { text: \"under\"; color: Theme.fg }"
        " PanelMenu { visible: true; PanelMenuItem { text: \"on top\" } PanelMenuItem { text: \"more\" } } "
        "}"));
    const QList<ContrastReading> readings = readContrast(host.window(), host.grab());
    const auto named = [&](const QString &what) {
        return std::find_if(readings.begin(), readings.end(),
                            [&](const ContrastReading &r) { return r.what == what; });
    };
    EXPECT_EQ(named(QStringLiteral("under")), readings.end());
    ASSERT_NE(named(QStringLiteral("on top")), readings.end());
    EXPECT_TRUE(named(QStringLiteral("on top"))->passes());
}

TEST_F(Rendered, LongBannerTextsWrapInsideTheirBackground) {
    ScreenHost host(QStringLiteral("InfoBanner { text: \"A long message that cannot fit on one line of the "
                                   "panel and so wraps onto more.\" }"));
    // One line is taken as 12-point text at 1.6 line height plus 16 points of padding, that is
    // 35.2. A taller banner has wrapped.
    const qreal oneLine = 12 * 1.6 + 16;
    EXPECT_GT(host.screen()->height(), oneLine);
    // The width stays within 296 points, so the text grew downward rather than widening the
    // banner.
    EXPECT_LE(host.screen()->width(), 296);
}

} // namespace
