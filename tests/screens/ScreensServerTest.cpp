/*
 * Drives the screens against a live test server with two accounts onboarded once for the whole
 * suite. FriendsScreen plays the app state: it fetches friends and friend requests through
 * FriendsService, pushes them into a FriendsView, and answers each refreshRequested signal by
 * fetching again. It counts the requests already answered in handled. Tests pick the account with
 * signInShared before building screens and wait up to serverWaitMs for server replies. The
 * accounts are static, so whatever one test changes on the server stays for the next.
 */
#include "Eventually.h"
#include "ScreenHost.h"
#include "TestAccounts.h"
#include "TestAwait.h"
#include "TestPrinting.h"
#include "backend/FriendsService.h"
#include "backend/PlimzetService.h"
#include "backend/ProfileService.h"
#include "records/HandleRule.h"
#include "records/PlimzetError.h"
#include "screens/ChangeHandleViewModel.h"
#include "screens/SendViewModel.h"
#include "screens/Theme.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// Upper bound, in milliseconds, on every wait for a server round trip in this file.
constexpr int serverWaitMs = 15000;

// Plays the app state's part for a friends screen: the lists it is given come from the server
// whenever the screen asks for a reload.
class FriendsScreen {
public:
    // refreshes is built from host.screen(), which works only because host is declared before
    // refreshes.
    FriendsScreen()
        : host(QStringLiteral("FriendsView { }")), refreshes(host.screen(), SIGNAL(refreshRequested())) {
        reload();
    }

    void reload() {
        // awaitTask blocks until each call finishes, so the screen is filled with both replies at
        // once.
        const QList<Friend> friends = awaitTask(FriendsService::listFriends());
        const FriendsService::FriendRequests requests = awaitTask(FriendsService::listFriendRequests());
        host.screen()->setProperty("friends", QVariant::fromValue(friends));
        host.screen()->setProperty("incoming", QVariant::fromValue(requests.incoming));
        host.screen()->setProperty("outgoing", QVariant::fromValue(requests.outgoing));
        host.screen()->setProperty("friendsLoaded", true);
        host.settle();
    }
    // Waits for the screen's next reload request and answers it.
    bool reloadWhenAsked() {
        // Comparing against handled skips requests that were already answered. The method returns
        // false if no new request arrives within serverWaitMs.
        const int before = handled;
        if (!eventually([&] { return refreshes.size() > before; }, serverWaitMs))
            return false;
        // Every request seen so far is marked handled, so requests arriving together get a single
        // reload.
        handled = int(refreshes.size());
        reload();
        return true;
    }
    QList<Friend> friends() const { return host.viewModel()->property("friends").value<QList<Friend>>(); }
    // The screen is busy while either a send or a removal is in flight.
    bool busy() const {
        QObject *vm = host.viewModel();
        return vm->property("sending").toBool() || vm->property("removing").toBool();
    }

    ScreenHost host;
    QSignalSpy refreshes;
    int handled = 0;
};

bool waitForText(ScreenHost &host, const QString &text) {
    return eventually([&] { return host.showsText(text); }, serverWaitMs);
}

class ScreensAgainstServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Theme::shared().setForced(Theme::Scheme::Light);
        onboardShared(ann);
        onboardShared(ben);
    }

    // static inline keeps both accounts for the whole suite, and SetUpTestSuite onboards each of
    // them once.
    static inline TestAccount ann = TestAccount::fresh("sa");
    static inline TestAccount ben = TestAccount::fresh("sb");
};

// One friendship from the request to the removal, clicked and typed through the screens: Ann asks
// Ben by handle, Ben accepts, sends Ann a plimzet and finds it in his history, then removes her.
// Afterwards a send to her shows the server's refusal word for word, and removing her again from
// a list that still shows her leaves nothing busy.
TEST_F(ScreensAgainstServer, AFriendshipFromRequestToRemoval) {
    signInShared(ann);
    {
        FriendsScreen screen;
        screen.host.screen()->setProperty("addOpen", true);
        screen.host.settle();
        // The handle is typed with spaces, an @ and capitals, yet the request must still reach
        // Ben.
        screen.host.typeInto(screen.host.find("addField"),
                             QStringLiteral("  @") + ben.handle.toUpper() + u' ');
        screen.host.click(screen.host.button("Request"));
        ASSERT_TRUE(waitForText(screen.host, "Friend request sent."));
        // Sending makes the screen ask for a reload, and answering it is what shows the pending
        // outgoing request.
        ASSERT_TRUE(screen.reloadWhenAsked());
        EXPECT_TRUE(screen.host.showsText("@" + ben.handle + " · pending"));
        EXPECT_FALSE(screen.host.screen()->property("addOpen").toBool());
    }

    signInShared(ben);
    Friend annAsFriend;
    {
        FriendsScreen screen;
        // On Ben's screen, Ann's incoming request appears under her name.
        ASSERT_TRUE(screen.host.showsText(ann.name));
        screen.host.click(screen.host.button("Accept"));
        ASSERT_TRUE(screen.reloadWhenAsked());
        ASSERT_EQ(screen.friends().size(), 1);
        annAsFriend = screen.friends().first();
        EXPECT_EQ(annAsFriend.id, ann.id);
        EXPECT_TRUE(screen.host.showsText("@" + ann.handle));
        EXPECT_FALSE(screen.host.showsText("Accept"));
    }

    {
        ScreenHost send(QStringLiteral("SendView { }"));
        send.screen()->setProperty("friend", QVariant::fromValue(annAsFriend));
        QStringList played;
        auto *vm = qobject_cast<SendViewModel *>(send.viewModel());
        // The player is replaced by a recorder, so the test sees which emoji would have played.
        vm->setPlayer([&](const QString &emoji, auto...) { played.append(emoji); });
        QSignalSpy sent(send.screen(), SIGNAL(sent()));
        send.typeInto(send.find("emojiSearch"), QStringLiteral("unicorn"));
        send.click(send.find("emojiGrid"), QPointF(10, 10));
        send.click(send.button("Send"));
        ASSERT_TRUE(eventually([&] { return sent.size() == 1; }, serverWaitMs)) << vm->error().toStdString();
        EXPECT_EQ(played, QStringList{"🦄"});
    }

    {
        ScreenHost history(QStringLiteral("HistoryView { }"));
        history.screen()->setProperty("meId", ben.id);
        history.screen()->setProperty("filterFriend", QVariant::fromValue(annAsFriend));
        // historyVersion is set after meId and filterFriend. The test then waits for the server's
        // entry to appear.
        history.viewModel()->setProperty("historyVersion", 1);
        ASSERT_TRUE(waitForText(history, "To " + ann.name));
        EXPECT_TRUE(history.showsText("🦄"));
        EXPECT_TRUE(history.showsText("with @" + ann.handle));
    }

    FriendsScreen screen;
    screen.host.hover(screen.host.find("friend:" + ann.id));
    screen.host.click(screen.host.find("remove:" + ann.id));
    ASSERT_TRUE(screen.host.showsText("Remove @" + ann.handle + " from your friends?"));
    // After this first removal, the refresh request is counted but left unanswered, so Ann's row
    // stays on screen.
    screen.host.click(screen.host.button("Remove"));
    // The list is not reloaded yet: it still shows Ann, as if she had been removed elsewhere.
    ASSERT_TRUE(eventually([&] { return screen.refreshes.size() == 1; }, serverWaitMs));
    EXPECT_EQ(screen.host.viewModel()->property("mode").toString(), "list");
    screen.host.hover(screen.host.find("friend:" + ann.id));
    screen.host.click(screen.host.find("remove:" + ann.id));
    // Removing from the stale row must still finish with nothing busy and a second refresh
    // request; rowError is printed if it does not.
    screen.host.click(screen.host.button("Remove"));
    EXPECT_TRUE(eventually([&] { return !screen.busy(); }, serverWaitMs));
    ASSERT_TRUE(eventually([&] { return screen.refreshes.size() == 2; }, serverWaitMs))
        << screen.host.viewModel()->property("rowError").toString().toStdString();
    // Both requests are answered by the single reload below, so handled is set by hand.
    screen.handled = 2;
    screen.reload();
    EXPECT_TRUE(screen.friends().isEmpty());
    EXPECT_TRUE(screen.host.showsText("Add your first friend"));

    QString refusal;
    // With the friendship gone, a direct send to Ann is refused. The SendView must then show that
    // exact message and enable Send again.
    try {
        awaitTask(PlimzetService::send(ann.id, QStringLiteral("🎉"),
                                       {PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::rain}));
    } catch (const PlimzetError &error) {
        refusal = error.message();
    }
    ASSERT_FALSE(refusal.isEmpty());
    ScreenHost send(QStringLiteral("SendView { }"));
    send.screen()->setProperty("friend", QVariant::fromValue(annAsFriend));
    send.click(send.button("Send"));
    ASSERT_TRUE(waitForText(send, refusal));
    EXPECT_TRUE(send.button("Send")->isEnabled());
}

// The handle form against the server: the rule's message, the taken message, then a real change.
TEST_F(ScreensAgainstServer, ChangingTheHandle) {
    signInShared(ben);
    const QString current = awaitTask(ProfileService::getMyProfile())->handle;
    ScreenHost form(QStringLiteral("ChangeHandleView { }"));
    form.screen()->setProperty("currentHandle", current);
    form.settle();
    QSignalSpy saved(form.screen(), SIGNAL(saved(QVariant)));
    QQuickItem *field = form.find("handleField");

    struct Case {
        QString typed;
        QString message;
    };
    // Three inputs break the handle rule and get its message. Ann's handle in capitals is refused
    // as taken.
    const QList<Case> refused{
        {QStringLiteral("ab"), HandleRule::message()},
        {QStringLiteral("abcdefghijklmnopqrstu"), HandleRule::message()},
        {QStringLiteral("Bjørn_1"), HandleRule::message()},
        {ann.handle.toUpper(), QStringLiteral("That handle is taken.")},
    };
    for (const Case &c : refused) {
        form.typeInto(field, c.typed);
        form.click(form.button("Save"));
        EXPECT_TRUE(waitForText(form, c.message)) << c.typed.toStdString();
        // After each refusal, Save must become clickable again and no saved signal may have fired.
        EXPECT_TRUE(
            eventually([&] { return form.button("Save") && form.button("Save")->isEnabled(); }, 5000));
        EXPECT_EQ(saved.size(), 0);
    }

    const QString next = uniqueHandle(QStringLiteral("sc"));
    // A leading space and capitals are typed, yet both the saved Profile and the server hold the
    // generated handle.
    form.typeInto(field, QStringLiteral(" ") + next.toUpper());
    form.click(form.button("Save"));
    ASSERT_TRUE(eventually([&] { return saved.size() == 1; }, serverWaitMs));
    EXPECT_EQ(saved[0][0].value<Profile>().handle, next);
    EXPECT_EQ(awaitTask(ProfileService::getMyProfile())->handle, next);
}

} // namespace
