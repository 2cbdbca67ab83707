/*
 * Lists the named screen states used by the screen tests, with how to reach each one. A state
 * gives a QML declaration for ScreenHost, a setup that drives the hosted screen into that state,
 * and lists of texts and button labels that belong to it. Setups replace the view models' backend
 * calls with local coroutines. Some of these return canned data, some throw a PlimzetError with a
 * fixed message, and some wait on a signal the shown code never emits, which keeps a busy or
 * loading state on screen while it is checked. Sample times are measured from one instant fixed
 * for the whole run, and one generated avatar picture is shared by every state that needs it.
 */
#include "ScreenStates.h"

#include "Records.h"
#include "backend/Preferences.h"
#include "records/HandleRule.h"
#include "records/PlimzetError.h"
#include "screens/ChangeHandleViewModel.h"
#include "screens/DeleteAccountViewModel.h"
#include "screens/FriendsViewModel.h"
#include "screens/HistoryViewModel.h"
#include "screens/MainViewModel.h"
#include "screens/OnboardingViewModel.h"
#include "screens/SendViewModel.h"

#include <QCoroSignal>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickItem>
#include <QSettings>
#include <QStandardPaths>

using namespace plimzet;

namespace {

// A backend call that never finishes while the picture is taken.
class Never : public QObject {
    Q_OBJECT
signals:
    // Nothing in the shown code emits this signal.
    void never();
};

Never &never() {
    // One shared object for every held call, created on first use.
    static Never instance;
    return instance;
}

QCoro::Task<void> hold() {
    // The awaiting coroutine stays suspended for as long as the signal is not emitted.
    co_await qCoro(&never(), &Never::never);
}

// Throws at once; the co_return only makes this a coroutine, so the exception reaches whoever
// awaits the task instead of the caller that creates it.
QCoro::Task<void> failWith(QString message) {
    throw PlimzetError(std::move(message));
    co_return;
}

template <typename T> T *viewModelOf(ScreenHost &host) {
    // Null if the screen's view model is not a T.
    return qobject_cast<T *>(host.viewModel());
}

const QDateTime &fixedNow() {
    // Set on the first call and then kept, so every relative time in a run is measured from the
    // same instant.
    static const QDateTime now = QDateTime::currentDateTimeUtc();
    return now;
}

QString minutesAgo(int minutes) {
    // For example, minutesAgo(90) lies 90 minutes before that instant, which the history reads as
    // "1h ago".
    return fixedNow().addSecs(-60 * minutes).toString(Qt::ISODateWithMs);
}

Friend bob() {
    Friend person = friendOf("id-bob", "bob", "Bob Stone");
    // Only this friend carries the sample picture.
    person.avatar_url = sampleAvatarUrl();
    return person;
}

QList<Friend> someFriends() {
    return {bob(), friendOf("id-ada", "ada_l", "Ada Lovelace"), friendOf("id-kim", "kimchi", "Kim Park"),
            friendOf("id-lu", "lu", "Lu Chen")};
}

QList<FriendRequest> someIncoming() {
    // The second request has no sender profile, which the friends list shows as "Someone" with a
    // bare "@".
    return {requestOf("r-in-1", profileOf("id-noor", "noor", "Noor Haddad"), profileOf("id-me", "me", "Me")),
            requestOf("r-in-2", std::nullopt, profileOf("id-me", "me", "Me"))};
}

QList<FriendRequest> someOutgoing() {
    return {
        requestOf("r-out-1", profileOf("id-me", "me", "Me"), profileOf("id-carol", "carol", "Carol Diaz"))};
}

void showFriends(ScreenHost &host, bool withRequests) {
    QQuickItem *screen = host.screen();
    // The lists are set on the screen's own properties; friendsLoaded marks them loaded, and
    // without it the screen stays in the loading state that friends-loading checks.
    screen->setProperty("friends", QVariant::fromValue(someFriends()));
    screen->setProperty("incoming",
                        QVariant::fromValue(withRequests ? someIncoming() : QList<FriendRequest>{}));
    screen->setProperty("outgoing",
                        QVariant::fromValue(withRequests ? someOutgoing() : QList<FriendRequest>{}));
    screen->setProperty("friendsLoaded", true);
    host.settle();
}

FriendsViewModel::Actions friendsActions(std::function<QCoro::Task<void>()> outcome) {
    // Every action ignores its arguments and ends as outcome does, so accepting, cancelling,
    // removing and requesting all behave alike.
    auto run = [outcome](auto &&...) { return outcome(); };
    return {.accept = run, .cancel = run, .remove = run, .request = run};
}

PlimzetWithProfiles historyItem(const QString &id, bool mine, const QString &emoji, const QString &createdAt,
                                std::optional<PublicProfile> other) {
    const PublicProfile me = profileOf("id-me", "me", "Me");
    PlimzetWithProfiles item;
    item.id = id;
    // An item of mine goes from me to the other person, and any other item the opposite way; with
    // no other person that side gets the id "id-gone" and no profile.
    item.from_user = mine ? "id-me" : (other ? other->id : "id-gone");
    item.to_user = mine ? (other ? other->id : "id-gone") : "id-me";
    item.emoji = emoji;
    // Every item carries the same medium settings in the rain style.
    item.settings = {PlimzetIntensity::medium, PlimzetDuration::medium, PlimzetStyle::rain};
    item.created_at = createdAt;
    item.from_profile = mine ? std::optional(me) : other;
    item.to_profile = mine ? other : std::optional(me);
    return item;
}

QList<PlimzetWithProfiles> someHistory() {
    const PublicProfile bobProfile = profileOf("id-bob", "bob", "Bob Stone");
    const PublicProfile ada = profileOf("id-ada", "ada_l", "Ada Lovelace");
    // Ages of 0, 4 and 90 minutes and of three days read "0s ago", "4m ago", "1h ago" and "3d
    // ago". The fourth has no sender profile and shows "From someone". The last carries an
    // unparsable time, so its line ends after the handle and separator.
    return {historyItem("h1", false, "🎉", minutesAgo(0), bobProfile),
            historyItem("h2", true, "❤️", minutesAgo(4), bobProfile),
            historyItem("h3", false, "🦄", minutesAgo(90), ada),
            historyItem("h4", false, "🔥", minutesAgo(60 * 24 * 3), std::nullopt),
            historyItem("h5", true, "🍕", QStringLiteral("not a time"), ada)};
}

void answerHistory(ScreenHost &host, std::function<QCoro::Task<QList<PlimzetWithProfiles>>()> answer) {
    auto *vm = viewModelOf<HistoryViewModel>(host);
    // The clock is pinned to the fixed instant, so ages come out against the same moment the
    // sample times used.
    vm->setClock([] { return fixedNow(); });
    // The loader ignores its page and filter arguments, so every load gives answer's result.
    vm->setLoader([answer](int, std::optional<QString>) { return answer(); });
    vm->load();
    host.settle();
}

QCoro::Task<QList<PlimzetWithProfiles>> historyRows() {
    co_return someHistory();
}

QCoro::Task<QList<PlimzetWithProfiles>> noHistory() {
    co_return QList<PlimzetWithProfiles>{};
}

QCoro::Task<QList<PlimzetWithProfiles>> historyHeld() {
    // Never finishes, so the history stays loading.
    co_await hold();
    co_return QList<PlimzetWithProfiles>{};
}

QCoro::Task<QList<PlimzetWithProfiles>> historyFails() {
    throw PlimzetError(QStringLiteral("Could not reach the server."));
    co_return QList<PlimzetWithProfiles>{};
}

// Declarations for ScreenHost; the history screen gets the user's own id, and the handle screen
// the current handle.
const QString sendTo = QStringLiteral("SendView { }");
const QString friendsScreen = QStringLiteral("FriendsView { }");
const QString historyScreen = QStringLiteral("HistoryView { meId: \"id-me\" }");
const QString handleScreen = QStringLiteral("ChangeHandleView { currentHandle: \"alice\" }");

// Each send state starts from nothing saved, whatever an earlier state saved.
void prepareSend(ScreenHost &host) {
    // Send settings kept in QSettings outlive a state, so they are removed first.
    QSettings().remove(QStringLiteral("plimzet.sendSettings"));
    host.screen()->setProperty("friend", QVariant::fromValue(bob()));
    // A player that does nothing replaces the screen's own.
    viewModelOf<SendViewModel>(host)->setPlayer([](auto &&...) {});
    host.settle();
}

QCoro::Task<Profile> updateHeld(QString) {
    co_await hold();
    co_return Profile{};
}

QCoro::Task<Profile> updateTaken(QString) {
    // Fails as a taken handle would, with the message shared by the onboarding states.
    throw PlimzetError(QStringLiteral("That handle is taken."), QStringLiteral("23505"));
    co_return Profile{};
}

// The sign-in and onboarding screens as the panel lays them out: inset 24 and 12 on every side.
QString insetScreen(const QString &screen, const QString &properties, int inset) {
    // The wrapper keeps the host's insets of 12 and 6 and adds its own. With inset 24 it adds 30
    // to the height and places the screen at 12, 18 with width parent minus 24. Inside the window
    // that means 24 on each side, 24 above, and 30 plus the host's 18 minus 24 below, which is 24.
    // With inset 12 it adds 6 and places the screen at 0, 6 at full width, giving 12 all round.
    // The viewModel alias lets ScreenHost::viewModel reach the inner screen's model.
    return QStringLiteral("Item { implicitHeight: inner.implicitHeight + %3; "
                          "readonly property alias viewModel: inner.viewModel; "
                          "%1 { id: inner; x: %4; y: %5; width: parent.width - %6; %2 } }")
        .arg(screen, properties)
        .arg(2 * inset - 18)
        .arg(inset - 12)
        .arg(inset - 6)
        .arg(2 * (inset - 12));
}

QString signInScreen(const QString &properties = {}) {
    return insetScreen(QStringLiteral("SignInView"), properties, 24);
}

QString onboardingScreen(const QString &properties = {}) {
    // The onboarding screen is always given a suggested display name, which its initial state
    // shows.
    return insetScreen(QStringLiteral("OnboardingView"),
                       QStringLiteral("suggestedDisplayName: \"Alice Example\"; ") + properties, 12);
}

// The main screen fills the panel's width and sets its own insets.
QString mainScreen(const QString &properties = {}) {
    // Placed at -12, -6 with width 320, the main screen cancels the host's insets and covers the
    // window's full width. Its implicit height minus 18 undoes the 18 the host adds, so the window
    // is exactly as tall as the screen. The mainView alias hands the screen itself to showMain.
    return QStringLiteral(
               "Item { implicitHeight: inner.implicitHeight - 18; "
               "readonly property alias viewModel: inner.viewModel; readonly property alias mainView: inner; "
               "MainView { id: inner; x: -12; y: -6; width: 320; "
               "profile: ({ id: \"id-me\", handle: \"alice\", avatar_url: \"\" }); %1 } }")
        .arg(properties);
}

OnboardingViewModel *onboardingModel(ScreenHost &host, QCoro::Task<bool> (*answer)(QString)) {
    auto *vm = viewModelOf<OnboardingViewModel>(host);
    // With no debounce, a lookup starts as soon as the handle is typed.
    vm->setDebounce(std::chrono::milliseconds(0));
    // Checkers are plain functions here, so each state picks a fixed answer.
    vm->setChecker(answer);
    return vm;
}

QCoro::Task<bool> handleFree(QString) {
    co_return true;
}

QCoro::Task<bool> handleTaken(QString) {
    co_return false;
}

QCoro::Task<Profile> createTaken(QString, QString, std::optional<QString>) {
    throw PlimzetError(QStringLiteral("That handle is taken."), QStringLiteral("23505"));
    co_return Profile{};
}

QCoro::Task<Profile> createHeld(QString, QString, std::optional<QString>) {
    co_await hold();
    co_return Profile{};
}

void showMain(ScreenHost &host) {
    // Reached through the wrapper's mainView alias; only friends and incoming requests are set,
    // with no outgoing ones.
    auto *view = host.screen()->property("mainView").value<QQuickItem *>();
    view->setProperty("friends", QVariant::fromValue(someFriends()));
    view->setProperty("incoming", QVariant::fromValue(someIncoming()));
    view->setProperty("friendsLoaded", true);
    host.settle();
}

void showMainHistory(ScreenHost &host) {
    showMain(host);
    // Settling after openHistory lets the history screen come up before its model is looked for
    // among the screen's children.
    viewModelOf<MainViewModel>(host)->openHistory();
    host.settle();
    auto *history = host.screen()->findChild<HistoryViewModel *>();
    history->setClock([] { return fixedNow(); });
    history->setLoader([](int, std::optional<QString>) { return historyRows(); });
    history->load();
    host.settle();
}

// The main screen with the delete-account confirmation open over the friends list; the deletion,
// when pressed, ends as `outcome` does.
void showDeleteAccount(ScreenHost &host, std::function<QCoro::Task<void>()> outcome = {}) {
    showMain(host);
    viewModelOf<MainViewModel>(host)->openDeleteAccount();
    host.settle();
    // Without an outcome the screen's own deleter stays, which is enough for states that never
    // press Delete.
    if (outcome)
        host.screen()->findChild<DeleteAccountViewModel *>()->setDeleter(std::move(outcome));
}

} // namespace

QString sampleAvatarUrl() {
    // Made once per run: the picture is drawn into a file under the temporary directory, and every
    // later call returns the same file URL.
    static const QString url = [] {
        const QString dir = QDir::temp().filePath(QStringLiteral("plimzet-screens-samples"));
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/avatar.png");
        QImage image(96, 64, QImage::Format_ARGB32); // not square: cropped to the circle
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 96, 64);
        gradient.setColorAt(0, QColor(0xff, 0x9a, 0x3c));
        gradient.setColorAt(1, QColor(0xd9, 0x3c, 0x8f));
        painter.fillRect(image.rect(), gradient);
        painter.setBrush(QColor(255, 255, 255, 200));
        painter.setPen(Qt::NoPen);
        // A small circle above a larger ellipse that runs past the bottom edge.
        painter.drawEllipse(QPointF(48, 26), 12, 12);
        painter.drawEllipse(QPointF(48, 70), 26, 22);
        painter.end();
        image.save(path);
        // Screens take the picture as a URL, not a path.
        return QUrl::fromLocalFile(path).toString();
    }();
    return url;
}

QList<ScreenState> screenStates() {
    // One message shared by the failing creation and the failing handle update below.
    const QString taken = QStringLiteral("That handle is taken.");
    return {
        {"signin",
         signInScreen(),
         [](ScreenHost &host) { host.settle(); },
         {"Plimzet", "Continue with Google", "Sign in with Apple", "Try it out — click an emoji:", "🎉",
          "❤️", "✨", "🔥", "🌈", "Quit"},
         {"Continue in your browser, then come back here."},
         {"Sign in with Apple", "Quit"},
         {}},
        {"signin-browser",
         signInScreen(QStringLiteral("awaitingCallback: true")),
         [](ScreenHost &host) { host.settle(); },
         {"Continue in your browser, then come back here.", "Cancel"},
         {},
         {"Cancel", "Sign in with Apple"},
         {}},
        {"signin-error",
         signInScreen(
             QStringLiteral("signInError: \"Could not open your browser. Try opening Plimzet again.\"")),
         [](ScreenHost &host) { host.settle(); },
         {"Could not open your browser. Try opening Plimzet again."},
         {"Continue in your browser, then come back here."},
         {},
         {}},
        {"onboarding",
         onboardingScreen(),
         [](ScreenHost &host) { host.settle(); },
         {"Pick a handle", "Sign out", "Friends can find you by your handle or email.", "Handle",
          "3–20 chars: a–z, 0–9, underscore.", "Display name", "Alice Example", "Continue"},
         {"With Apple’s Hide My Email, this is a separate account. To use one you already have, sign in with "
          "your "
          "real email instead."},
         {"Sign out"},
         {"Continue"}},
        {"onboarding-available",
         onboardingScreen(),
         [](ScreenHost &host) {
             // The checker is replaced before typing, so the lookup for the typed handle answers
             // free; the hyphen in the typed text is dropped from the field.
             onboardingModel(host, handleFree);
             host.typeInto(host.find("handleField"), QStringLiteral("Alice-Smith"));
             // Longer than the default settle, so the lookup has answered.
             host.settle(50);
         },
         {"alicesmith", "Available ✓"},
         {"Alice-Smith"},
         {"Continue"},
         {}},
        {"onboarding-relay-taken",
         onboardingScreen(QStringLiteral("isRelayEmail: true")),
         [](ScreenHost &host) {
             // The relay flag comes from the declaration, and the lookup answers taken.
             onboardingModel(host, handleTaken);
             host.typeInto(host.find("handleField"), QStringLiteral("bob"));
             host.settle(50);
         },
         {"With Apple’s Hide My Email, this is a separate account. To use one you already have, sign in with "
          "your "
          "real email instead.",
          "Taken"},
         {},
         {},
         {"Continue"}},
        {"onboarding-rule",
         onboardingScreen(),
         [](ScreenHost &host) { host.typeInto(host.find("handleField"), QStringLiteral("ab")); },
         {"Must be 3–20 chars: a–z, 0–9, underscore."},
         {},
         {},
         {"Continue"}},
        {"onboarding-saving",
         onboardingScreen(),
         [](ScreenHost &host) {
             // The creator never finishes, so pressing Continue leaves the form saving.
             onboardingModel(host, handleFree)->setCreator(createHeld);
             host.typeInto(host.find("handleField"), QStringLiteral("alice"));
             host.settle(50);
             host.click(host.button("Continue"));
         },
         {"Saving…"},
         {},
         {},
         {"Saving…"}},
        {"onboarding-error",
         onboardingScreen(),
         [](ScreenHost &host) {
             // Free when typed, taken by someone else by the time the profile is created.
             OnboardingViewModel *vm = onboardingModel(host, handleFree);
             vm->setCreator(createTaken);
             host.typeInto(host.find("handleField"), QStringLiteral("alice"));
             host.settle(50);
             // Swapped only after the first lookup answered free, so the lookup made after the
             // failed creation reports taken.
             vm->setChecker(handleTaken);
             host.click(host.button("Continue"));
             host.settle(50);
         },
         {taken, "alice", "Taken"},
         {"Available ✓"},
         {},
         {"Continue"}},
        {"main",
         mainScreen(),
         showMain,
         {"Friends", "@alice"},
         {"History", "Notifications are off — plimzets still show on screen."},
         {},
         {}},
        {"main-dnd-notifications-off",
         mainScreen(QStringLiteral("dnd: true; notificationsDenied: true")),
         showMain,
         {"Friends", "Notifications are off — plimzets still show on screen.", "Open Settings"},
         {},
         {"Open Settings"},
         {}},
        {"main-offline",
         mainScreen(QStringLiteral("offline: true")),
         showMain,
         {"Plimzet is offline. What friends send meanwhile will arrive when it reconnects.", "Friends"},
         {},
         {},
         {}},
        {"main-history", mainScreen(), showMainHistory, {"History", "@alice"}, {"Friends"}, {}, {}},
        {"main-menu",
         mainScreen(QStringLiteral("openAtLogin: true")),
         [](ScreenHost &host) {
             showMain(host);
             // The longer settle gives the opened menu time to appear.
             host.click(host.find("menuButton"));
             host.settle(150);
         },
         {"History", "Change handle", "Sign out", "Delete account…", "Motion: System", "✓",
          "Motion: Always Calm", "Motion: Always Full", "Open at Login", "✓", "Quit Plimzet"},
         {},
         {},
         {}},
        {"main-delete-account",
         mainScreen(),
         [](ScreenHost &host) { showDeleteAccount(host); },
         {"Delete your account?", "All of @alice goes, for you and your friends:", "Your profile and handle",
          "Your friendships and friend requests", "The plimzets you sent and received",
          "Your blocks and mutes", "Your sign-ins on every device",
          "This can’t be undone. Signing in again later starts a new, empty account.", "Cancel",
          "Delete account"},
         {"Friends", "Bob Stone"},
         {"Cancel", "Delete account"},
         {}},
        {"main-delete-account-deleting",
         mainScreen(),
         [](ScreenHost &host) {
             // The deletion never ends, so pressing the button leaves the confirmation deleting.
             showDeleteAccount(host, hold);
             host.click(host.button("Delete account"));
         },
         {"Deleting…"},
         {"Delete account"},
         {},
         {"Cancel", "Deleting…"}},
        {"main-delete-account-error",
         mainScreen(),
         [](ScreenHost &host) {
             // failWith is wrapped because the deleter takes no arguments.
             showDeleteAccount(host, [] { return failWith(QStringLiteral("Could not reach the server.")); });
             host.click(host.button("Delete account"));
         },
         {"Delete your account?", "Could not reach the server."},
         {"Deleting…"},
         {"Cancel", "Delete account"},
         {}},
        {"send",
         sendTo,
         prepareSend,
         {"← Sending to @bob", "✨", "Send", "Preview", "Intensity", "medium", "Duration", "Style"},
         {},
         {"Send", "Preview"},
         {}},
        {"send-restored",
         sendTo,
         [](ScreenHost &host) {
             prepareSend(host);
             // Saved after prepareSend cleared the settings and read back through loadSettings, so
             // the screen shows the restored values in place of the defaults.
             Preferences::saveSendSettings(
                 {PlimzetIntensity::large, PlimzetDuration::short_, PlimzetStyle::burst});
             viewModelOf<SendViewModel>(host)->loadSettings();
             host.settle();
         },
         {"large", "short", "✨"},
         {"medium"},
         {"Send"},
         {}},
        {"send-sending",
         sendTo,
         [](ScreenHost &host) {
             prepareSend(host);
             auto *vm = viewModelOf<SendViewModel>(host);
             // The sender never finishes, keeping the screen in its sending state.
             vm->setSender([](QString, QString, PlimzetSettings) { return hold(); });
             // A chosen emoji replaces the default one.
             vm->setEmoji(QStringLiteral("🎉"));
             host.click(host.button("Send"));
         },
         {"Sending…", "🎉"},
         {"Send"},
         {},
         {"Sending…", "Preview"}},
        {"send-error",
         sendTo,
         [](ScreenHost &host) {
             prepareSend(host);
             viewModelOf<SendViewModel>(host)->setSender([](QString, QString, PlimzetSettings) {
                 // The send fails with a fixed message, which the state shows beside the Send
                 // button.
                 return failWith(QStringLiteral("You can only send plimzets to friends."));
             });
             host.click(host.button("Send"));
         },
         {"You can only send plimzets to friends.", "Send"},
         {"Sending…"},
         {"Send", "Preview"},
         {}},
        {"send-search",
         sendTo,
         [](ScreenHost &host) {
             prepareSend(host);
             // A word typed into the emoji search field.
             host.typeInto(host.find("emojiSearch"), QStringLiteral("heart"));
         },
         {"❤️", "🧡", "🫶", "💕"},
         {"🍕", "🐶"},
         {},
         {}},
        {"history-loading",
         historyScreen,
         [](ScreenHost &host) { answerHistory(host, historyHeld); },
         {"← Back to friends", "Loading…"},
         {"No plimzets yet."},
         {"← Back to friends"},
         {}},
        {"history-empty",
         historyScreen,
         [](ScreenHost &host) { answerHistory(host, noHistory); },
         {"No plimzets yet."},
         {"Loading…"},
         {},
         {}},
        {"history-empty-with-friend",
         historyScreen,
         [](ScreenHost &host) {
             // The friend is set before the load, so the empty message names that friend.
             host.screen()->setProperty("filterFriend", QVariant::fromValue(bob()));
             answerHistory(host, noHistory);
         },
         {"with @bob", "No plimzets with @bob yet."},
         {"No plimzets yet."},
         {},
         {}},
        {"history",
         historyScreen,
         [](ScreenHost &host) { answerHistory(host, historyRows); },
         {"From Bob Stone", "@bob · 0s ago", "To Bob Stone", "@bob · 4m ago", "@ada_l · 1h ago",
          "From someone", "@ · 3d ago", "To Ada Lovelace", "@ada_l · "},
         {"Loading…", "No plimzets yet."},
         {},
         {}},
        {"history-error",
         historyScreen,
         [](ScreenHost &host) {
             // A successful load comes first, so the failure arrives after rows have already been
             // shown.
             answerHistory(host, historyRows);
             answerHistory(host, historyFails);
         },
         {"Could not reach the server.", "From Bob Stone"},
         {},
         {},
         {}},
        {"friends-loading",
         friendsScreen,
         [](ScreenHost &host) { host.settle(); },
         {"Loading…"},
         {"Add your first friend"},
         {},
         {}},
        {"friends-error",
         friendsScreen,
         [](ScreenHost &host) {
             // Marked loaded with an error set, so the error replaces both the loading and the
             // empty states.
             host.screen()->setProperty("friendsLoaded", true);
             host.screen()->setProperty("friendsError", QStringLiteral("Could not reach the server."));
             host.settle();
         },
         {"Couldn’t load your friends. Could not reach the server.", "Try again"},
         {"Loading…", "Add your first friend"},
         {"Try again"},
         {}},
        {"friends-empty",
         friendsScreen,
         [](ScreenHost &host) {
             host.screen()->setProperty("friendsLoaded", true);
             host.settle();
         },
         {"Add your first friend"},
         {"Loading…"},
         {"Add your first friend"},
         {}},
        {"friends",
         friendsScreen,
         [](ScreenHost &host) { showFriends(host, true); },
         {"Bob Stone", "@bob", "Ada Lovelace", "@ada_l", "Noor Haddad", "@noor", "Someone", "@", "Accept",
          "Carol Diaz", "@carol · pending", "Cancel"},
         {"Loading…", "Add your first friend"},
         {"Accept", "Cancel"},
         {}},
        {"friends-hover",
         friendsScreen,
         [](ScreenHost &host) {
             showFriends(host, false);
             // Rows are found by object names built from the friend's id.
             host.hover(host.find("friend:id-ada"));
         },
         {"Ada Lovelace"},
         {},
         {},
         {}},
        {"friends-add",
         friendsScreen,
         [](ScreenHost &host) {
             showFriends(host, true);
             host.screen()->setProperty("addOpen", true);
             host.settle();
         },
         {"Back", "Request"},
         {"Bob Stone"},
         {"Back"},
         {"Request"}},
        {"friends-add-typed",
         friendsScreen,
         [](ScreenHost &host) {
             host.screen()->setProperty("addOpen", true);
             host.settle();
             host.typeInto(host.find("addField"), QStringLiteral("@Carol"));
         },
         {"@Carol", "Request"},
         {},
         {"Back", "Request"},
         {}},
        {"friends-add-sending",
         friendsScreen,
         [](ScreenHost &host) {
             // Every friend action is held, so the request stays sending.
             viewModelOf<FriendsViewModel>(host)->setActions(friendsActions(hold));
             host.screen()->setProperty("addOpen", true);
             host.settle();
             host.typeInto(host.find("addField"), QStringLiteral("carol"));
             host.click(host.button("Request"));
         },
         {"Sending…"},
         {"Request"},
         {"Back"},
         {"Sending…"}},
        {"friends-add-error",
         friendsScreen,
         [](ScreenHost &host) {
             viewModelOf<FriendsViewModel>(host)->setActions(friendsActions(
                 [] { return failWith(QStringLiteral("No user with that handle or email.")); }));
             host.screen()->setProperty("addOpen", true);
             host.settle();
             host.typeInto(host.find("addField"), QStringLiteral("nobody_here"));
             // Return submits the form as the Request button does.
             host.pressReturn();
         },
         {"No user with that handle or email.", "nobody_here"},
         {"Sending…"},
         {"Back", "Request"},
         {}},
        {"friends-request-sent",
         friendsScreen,
         [](ScreenHost &host) {
             auto *vm = viewModelOf<FriendsViewModel>(host);
             vm->setActions(friendsActions([]() -> QCoro::Task<void> { co_return; }));
             // One hour in milliseconds, so the success message stays while the state is checked.
             vm->setSuccessClearMs(60 * 60 * 1000);
             showFriends(host, false);
             host.screen()->setProperty("addOpen", true);
             host.settle();
             host.typeInto(host.find("addField"), QStringLiteral("carol"));
             host.pressReturn();
         },
         {"Friend request sent.", "Bob Stone"},
         {"Request"},
         {},
         {}},
        {"friends-accept-error",
         friendsScreen,
         [](ScreenHost &host) {
             viewModelOf<FriendsViewModel>(host)->setActions(friendsActions(
                 [] { return failWith(QStringLiteral("This request was already answered.")); }));
             showFriends(host, true);
             host.click(host.button("Accept"));
         },
         {"This request was already answered.", "Bob Stone"},
         {},
         {"Accept"},
         {}},
        {"friends-remove",
         friendsScreen,
         [](ScreenHost &host) {
             showFriends(host, false);
             // The row is hovered before its remove control is clicked.
             host.hover(host.find("friend:id-bob"));
             host.click(host.find("remove:id-bob"));
         },
         {"Remove @bob from your friends?", "You can always add them back later.", "Cancel", "Remove"},
         {"Ada Lovelace"},
         {"Cancel", "Remove"},
         {}},
        {"friends-removing",
         friendsScreen,
         [](ScreenHost &host) {
             viewModelOf<FriendsViewModel>(host)->setActions(friendsActions(hold));
             showFriends(host, false);
             // askRemove opens the confirmation directly, without hovering and clicking.
             viewModelOf<FriendsViewModel>(host)->askRemove(QStringLiteral("id-bob"));
             host.settle();
             host.click(host.button("Remove"));
         },
         {"Removing…"},
         {},
         {},
         {"Cancel", "Removing…"}},
        {"friends-remove-error",
         friendsScreen,
         [](ScreenHost &host) {
             viewModelOf<FriendsViewModel>(host)->setActions(
                 friendsActions([] { return failWith(QStringLiteral("Could not reach the server.")); }));
             showFriends(host, false);
             viewModelOf<FriendsViewModel>(host)->askRemove(QStringLiteral("id-bob"));
             host.settle();
             host.click(host.button("Remove"));
         },
         {"Remove @bob from your friends?", "Could not reach the server."},
         {"Removing…"},
         {"Cancel", "Remove"},
         {}},
        {"handle",
         handleScreen,
         [](ScreenHost &host) { host.settle(); },
         {"Your current handle is @alice. Changing it frees the old one for someone else.", "alice", "Back",
          "Save"},
         {},
         {"Back"},
         {"Save"}},
        {"handle-typed",
         handleScreen,
         [](ScreenHost &host) { host.typeInto(host.find("handleField"), QStringLiteral("Alice 2!")); },
         {"alice2"},
         {"Alice 2!"},
         {"Back", "Save"},
         {}},
        {"handle-saving",
         handleScreen,
         [](ScreenHost &host) {
             viewModelOf<ChangeHandleViewModel>(host)->setUpdater(updateHeld);
             // The typed value passes the rule, and the update never finishes.
             host.typeInto(host.find("handleField"), QStringLiteral("alice_2"));
             host.click(host.button("Save"));
         },
         {"Saving…"},
         {"Save"},
         {},
         {"Back", "Saving…"}},
        {"handle-taken",
         handleScreen,
         [](ScreenHost &host) {
             // The update fails with the shared taken message.
             viewModelOf<ChangeHandleViewModel>(host)->setUpdater(updateTaken);
             host.typeInto(host.find("handleField"), QStringLiteral("bob"));
             host.click(host.button("Save"));
         },
         {taken, "bob"},
         {},
         {"Back", "Save"},
         {}},
        {"widgets",
         QStringLiteral(R"(ColumnLayout {
    spacing: 8
    ErrorBanner { text: "Could not reach the server." }
    SuccessBanner { text: "Friend request sent." }
    InfoBanner { text: "Your account uses a private relay address, so friends cannot find you by e-mail. Share your handle instead." }
    Row {
        spacing: 4
        Repeater {
            model: ["sparkles", "plus", "bell.fill", "bell.slash.fill", "ellipsis", "clock", "xmark"]
            IconButton { required property string modelData; systemName: modelData; help: modelData; tint: Theme.fg }
        }
        GoogleGlyph { size: 16 }
    }
    Row {
        spacing: 8
        Avatar { size: 20; url: "" }
        Avatar { size: 20; url: "not a url" }
        Avatar { objectName: "pictureAvatar"; size: 32; url: "AVATAR" }
        Avatar { size: 32; url: "http://127.0.0.1:9/missing.png" }
    }
    RotatingPrompt { size: 11; color: Theme.muted }
})")
             .replace(QStringLiteral("AVATAR"), sampleAvatarUrl()),
         [](ScreenHost &host) { host.settle(200); },
         {"Could not reach the server.", "Friend request sent.", "G"},
         {},
         {},
         {}},
    };
}

#include "ScreenStates.moc"
