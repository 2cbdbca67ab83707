#include "CoreTestSupport.h"
#include "Eventually.h"
#include "IdentityProviderSignIn.h"
#include "PrivateServer.h"
#include "RecordingNotificationServer.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestHttp.h"
#include "TestPrinting.h"
#include "backend/Config.h"
#include "backend/FriendsService.h"
#include "backend/ProfileService.h"
#include "backend/SupabaseClient.h"
#include "core/AppDelegate.h"
#include "core/AppState.h"
#include "core/ApplicationIdentity.h"
#include "core/BurstGate.h"
#include "core/PlimzetAuth.h"
#include "platform/ScreenSaverWatch.h"
#include "platform/UrlOpener.h"
#include "realtime/DeliveryMark.h"
#include "realtime/RealtimeService.h"
#include "supabase/Client.h"
#include "supabase/auth/FileSessionStorage.h"
#include "supabase/auth/MemorySessionStorage.h"
#include "supabase/realtime/RealtimeChannel.h"

#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// Everything this process's "machine" holds: a private server (so a test can restart it), the
// session file, the settings folder, and what the app state played.
struct Machine {
    std::unique_ptr<PrivateServer> server;
    QString url;
    QTemporaryDir home;
    std::vector<ConfettiRequest> played;
    std::unique_ptr<RecordingNotificationServer> notifications;
};

Machine *machine = nullptr;

// In a child process (the restart test) the parent's server, session and settings are reused.
bool isChild() {
    return qEnvironmentVariableIsSet("PLIMZET_CORE_CHILD");
}

class MachineEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        machine = new Machine;
        QString root = machine->home.path();
        if (isChild()) {
            root = qEnvironmentVariable("PLIMZET_CORE_HOME");
            machine->url = qEnvironmentVariable("PLIMZET_CORE_URL");
        } else {
            machine->server = std::make_unique<PrivateServer>();
            machine->server->start();
            machine->url = machine->server->url();
        }
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        applyApplicationIdentity();
        supabase::ClientOptions options;
        options.auth.storage =
            std::make_shared<supabase::FileSessionStorage>(root + QStringLiteral("/sessions"));
        configureSupabaseClient(QUrl(machine->url), QString::fromUtf8(TestBackend::anonKey()), options);
        AppState::shared().setConfettiSink(
            [](const ConfettiRequest &request) { machine->played.push_back(request); });
        AppState::shared().setWelcomeDelayForTesting(std::chrono::milliseconds(100));
        if (!isChild()) {
            machine->notifications = std::make_unique<RecordingNotificationServer>();
            ASSERT_TRUE(machine->notifications->isRegistered());
        }
    }
    void TearDown() override {
        UrlOpener::setForTesting({});
        delete machine;
        machine = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment *const environment =
    ::testing::AddGlobalTestEnvironment(new MachineEnvironment);

AppState &app() {
    return AppState::shared();
}

// The browser stand-in: remembers the addresses the app asked to open.
struct Browser {
    Browser() {
        UrlOpener::setForTesting([this](const QUrl &url) {
            tabs.append(url);
            return works;
        });
    }
    ~Browser() { UrlOpener::setForTesting({}); }

    // Waits for the app to open a tab not yet taken and answers it.
    QUrl nextTab() {
        EXPECT_TRUE(eventually([&] { return tabs.size() > taken; }));
        return taken < tabs.size() ? tabs[taken++] : QUrl();
    }

    QList<QUrl> tabs;
    qsizetype taken = 0;
    bool works = true;
};

// The attempt id a sign-in address carries back in its redirect address.
QString attemptOf(const QUrl &signInAddress) {
    const QUrl back(
        QUrlQuery(signInAddress).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
    return QUrlQuery(back).queryItemValue(QStringLiteral("attempt"));
}

// An answer the browser could bring back for the attempt of `signInAddress`.
QString answerFor(const QUrl &signInAddress, const QString &parameters) {
    return QStringLiteral("plimzet://auth-callback?attempt=") + attemptOf(signInAddress) + u'&' + parameters;
}

void deliver(const QString &address) {
    AppDelegate(&app()).openUrls({address});
}

void deliver(const QUrl &address) {
    deliver(address.toString(QUrl::FullyEncoded));
}

void waitForPhase(AppState::Phase phase, int timeoutMs = 20000) {
    ASSERT_TRUE(eventually([phase] { return app().phase() == phase; }, timeoutMs))
        << "phase is " << int(app().phase()) << ", waited for " << int(phase);
}

// As the screens sign out: every session of the user, then loadAuth().
void signOutEverywhere() {
    awaitTask(app().runSignOut());
}

// Signs in with Google as a person does: the app opens the browser, the person fills in the
// identity page, the browser hands the plimzet:// address back to the app.
QUrl signInWithGoogle(const TestAccount &account) {
    Browser browser;
    app().signIn();
    const QUrl tab = browser.nextTab();
    EXPECT_TRUE(eventually([&] { return app().awaitingCallback(); }));
    const QUrl address = followGooglePage(tab, account.email, account.name);
    deliver(address);
    EXPECT_TRUE(eventually(
        [] { return app().phase() == AppState::NeedsOnboarding || app().phase() == AppState::Ready; }));
    EXPECT_FALSE(app().awaitingCallback());
    return address;
}

// Signs in fresh and creates the profile: the phase ends ready.
TestAccount readyUser(const QString &prefix) {
    signOutEverywhere();
    TestAccount account = TestAccount::fresh(prefix);
    signInWithGoogle(account);
    account.id = *currentUserId();
    awaitTask(ProfileService::createMyProfile(account.handle, account.name, std::nullopt));
    awaitTask(app().runLoadAuth());
    return account;
}

QJsonObject settings(const char *intensity, const char *duration, std::optional<const char *> style) {
    QJsonObject object{{"intensity", intensity}, {"duration", duration}};
    if (style)
        object.insert("style", *style);
    return object;
}

// A row put straight into the table, as the realtime feed would carry any insertion.
void insertPlimzetRow(const QString &from, const QString &to, const QString &emoji,
                      const QByteArray &settingsJson) {
    TestDb().query(
        "insert into public.plimzets (from_user, to_user, emoji, settings) values ($1, $2, $3, $4::jsonb)",
        {from.toUtf8(), to.toUtf8(), emoji.toUtf8(), settingsJson});
}

// Puts three undecodable versions of a plimzet row on the realtime feed (an unknown intensity, a
// missing intensity, an unknown style), then inserts the row itself, all in one transaction so the
// row exists when the feed checks who may read it.
void deliverBrokenCopiesThenRow(const QString &from, const QString &to, const QString &emoji) {
    const QByteArray sql = QStringLiteral(R"(
do $$
declare
    v_id uuid := gen_random_uuid();
    v_broken jsonb[] := array['{"intensity":"huge","duration":"short"}', '{"duration":"short"}',
                              '{"intensity":"small","duration":"short","style":"spin"}']::jsonb[];
    v_settings jsonb;
begin
    foreach v_settings in array v_broken loop
        perform pg_notify('plimzet_realtime', jsonb_build_object(
            'schema', 'public', 'table', 'plimzets', 'type', 'INSERT',
            'commit_timestamp', '2026-01-01T00:00:00.000Z',
            'record', jsonb_build_object('id', v_id, 'from_user', '%1', 'to_user', '%2', 'emoji', '%3',
                                         'settings', v_settings, 'created_at', now()))::text);
    end loop;
    insert into public.plimzets (id, from_user, to_user, emoji, settings)
    values (v_id, '%1', '%2', '%3', '{"intensity":"small","duration":"brief","style":"left"}');
end $$)")
                               .arg(from, to, emoji)
                               .toUtf8();
    TestDb().query(sql);
}

bool waitForPlays(std::size_t count, int timeoutMs = 15000) {
    return eventually([count] { return machine->played.size() >= count; }, timeoutMs);
}

// The app started again on this machine (its server, session and settings), in a child process
// that runs the tests matching `filter` and expects `handle` to come back.
void startOnThisMachine(QProcess &child, const QString &filter, const QString &handle) {
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    childEnvironment.insert("PLIMZET_CORE_CHILD", "1");
    childEnvironment.insert("PLIMZET_CORE_HOME", machine->home.path());
    childEnvironment.insert("PLIMZET_CORE_URL", machine->url);
    childEnvironment.insert("PLIMZET_CORE_EXPECT_HANDLE", handle);
    child.setProcessEnvironment(childEnvironment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
}

class CoreSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (isChild())
            GTEST_SKIP() << "runs in the parent only";
        app().start();
        ASSERT_TRUE(eventually([] { return app().phase() != AppState::Loading; }));
        machine->played.clear();
    }
};

TEST_F(CoreSession, GoogleSignInGoesThroughOnboardingToReadyWithOneSubscription) {
    signOutEverywhere();
    EXPECT_EQ(app().phase(), AppState::SignedOut);
    app().start(); // a second start changes nothing

    TestAccount ada = TestAccount::fresh("ada");
    ada.name = QStringLiteral("Ada Example");
    signInWithGoogle(ada);
    ASSERT_EQ(app().phase(), AppState::NeedsOnboarding);
    EXPECT_EQ(app().suggestedDisplayName(), ada.name);
    EXPECT_FALSE(app().isRelayEmail());
    EXPECT_TRUE(app().signInError().value_or(QString()).isEmpty());
    EXPECT_FALSE(app().realtimeStarted());

    const Profile profile = awaitTask(ProfileService::createMyProfile(ada.handle, ada.name, std::nullopt));
    awaitTask(app().runLoadAuth());
    ASSERT_EQ(app().phase(), AppState::Ready);
    EXPECT_EQ(app().profile(), profile);
    EXPECT_TRUE(app().realtimeStarted());
    EXPECT_EQ(app().realtime().channelName(), QStringLiteral("plimzets:to:") + profile.id);
    EXPECT_TRUE(app().friendsLoaded());
    EXPECT_FALSE(app().friendsError().has_value());

    // Another run of loadAuth (as the signed-in event causes) keeps the one subscription.
    awaitTask(app().runLoadAuth());
    EXPECT_EQ(supabaseClient().realtime().channels().size(), 1u);
}

TEST_F(CoreSession, IncomingPlimzetsPlayInOrderAndTheFiltersDropWhatTheyShould) {
    const TestAccount me = readyUser("me");
    Peer friendly(machine->url, QStringLiteral("fr"));
    befriend(me.id, friendly.account.id);
    awaitTask(app().runRefreshFriendsAndRequests());
    ASSERT_EQ(app().friends().size(), 1);
    // The blocks and mutes come with the friends: the decisions below read them from memory.
    ASSERT_TRUE(app().knownBlocks().has_value());
    ASSERT_TRUE(app().knownMutes().has_value());
    EXPECT_TRUE(app().knownBlocks()->isEmpty());
    ASSERT_TRUE(eventually([] {
        const auto channels = supabaseClient().realtime().channels();
        return !channels.empty() && channels.front()->state() == supabase::ChannelState::Joined;
    }));

    const int version = app().historyVersion();
    friendly.sendPlimzet(me.id, QStringLiteral("🎉"), settings("large", "short", "burst"));
    friendly.sendPlimzet(me.id, QStringLiteral("🍕"), settings("tiny", "epic", std::nullopt));
    ASSERT_TRUE(waitForPlays(2));
    const ConfettiRequest first{QStringLiteral("🎉"), PlimzetIntensity::large, PlimzetDuration::short_,
                                PlimzetStyle::burst, friendly.account.name};
    const ConfettiRequest second{QStringLiteral("🍕"), PlimzetIntensity::tiny, PlimzetDuration::epic,
                                 PlimzetStyle::rain, friendly.account.name};
    EXPECT_EQ(machine->played[0], first);
    EXPECT_EQ(machine->played[1], second);
    EXPECT_EQ(app().historyVersion(), version + 2);

    // Rows that do not decode are dropped; the next one is handled. The database refuses such rows,
    // so the feed is handed them directly: three broken copies of a row, then the row itself.
    deliverBrokenCopiesThenRow(friendly.account.id, me.id, QStringLiteral("🌮"));
    ASSERT_TRUE(waitForPlays(3));
    EXPECT_EQ(machine->played[2].emoji, QStringLiteral("🌮"));
    EXPECT_EQ(app().historyVersion(), version + 3);

    // What became of each plimzet: the next step changes the switch or the lists only once the
    // previous decision is made.
    QStringList outcomes;
    QObject recorder;
    QObject::connect(&app(), &AppState::incomingHandled, &recorder,
                     [&](const QString &, const QString &outcome, bool) { outcomes << outcome; });
    const auto decided = [&](const QString &outcome) {
        return eventually([&] { return !outcomes.isEmpty() && outcomes.last() == outcome; });
    };

    // Do Not Disturb: counted in history, nothing shown; the switch is stored.
    app().toggleDnd();
    EXPECT_TRUE(QSettings().value(QStringLiteral("plimzet.dnd")).toBool());
    friendly.sendPlimzet(me.id, QStringLiteral("🔕"), settings("small", "brief", "left"));
    ASSERT_TRUE(decided(QStringLiteral("dnd")));
    EXPECT_EQ(app().historyVersion(), version + 4);

    // A block drops the plimzet (a blocked sender cannot send, so the row goes in directly). Made
    // elsewhere, it reaches the copy in memory through realtime.
    TestDb().query("insert into public.blocks (user_id, blocked) values ($1, $2)",
                   {me.id.toUtf8(), friendly.account.id.toUtf8()});
    ASSERT_TRUE(eventually([&] { return app().knownBlocks()->contains(friendly.account.id); }));
    insertPlimzetRow(friendly.account.id, me.id, QStringLiteral("🚫"),
                     R"({"intensity":"small","duration":"brief"})");
    ASSERT_TRUE(decided(QStringLiteral("blocked")));
    EXPECT_EQ(app().historyVersion(), version + 5);
    app().toggleDnd();
    EXPECT_FALSE(QSettings().value(QStringLiteral("plimzet.dnd")).toBool());

    // A mute turns the confetti into a quiet notification. The block is lifted elsewhere, which no
    // event announces: the listed sender is read again before anything is dropped.
    TestDb().query("insert into public.mutes (user_id, muted_user) values ($1, $2)",
                   {me.id.toUtf8(), friendly.account.id.toUtf8()});
    TestDb().query("delete from public.blocks where user_id = $1", {me.id.toUtf8()});
    ASSERT_TRUE(eventually([&] { return app().knownMutes()->contains(friendly.account.id); }));
    const qsizetype posted = machine->notifications->received().size();
    friendly.sendPlimzet(me.id, QStringLiteral("🤫"), settings("small", "brief", "left"));
    ASSERT_TRUE(eventually([&] { return machine->notifications->received().size() == posted + 1; }));
    EXPECT_EQ(machine->notifications->received().last().summary,
              QStringLiteral("🤫 from ") + friendly.account.name);
    EXPECT_EQ(machine->notifications->received().last().body,
              QStringLiteral("(muted — confetti suppressed)"));
    EXPECT_EQ(app().historyVersion(), version + 6);
    EXPECT_FALSE(app().knownBlocks()->contains(friendly.account.id));
    TestDb().query("delete from public.mutes where user_id = $1", {me.id.toUtf8()});

    friendly.sendPlimzet(me.id, QStringLiteral("✅"), settings("small", "brief", "left"));
    ASSERT_TRUE(waitForPlays(4));
    EXPECT_EQ(machine->played[3].emoji, QStringLiteral("✅"));
    EXPECT_EQ(machine->played.size(), 4u) << "a dropped plimzet was played";
    EXPECT_FALSE(app().knownMutes()->contains(friendly.account.id));

    // Someone who is not a friend is named from their profile, read for the occasion.
    Peer stranger(machine->url, QStringLiteral("st"));
    insertPlimzetRow(stranger.account.id, me.id, QStringLiteral("👀"),
                     R"({"intensity":"small","duration":"brief"})");
    ASSERT_TRUE(waitForPlays(5));
    EXPECT_EQ(machine->played[4].emoji, QStringLiteral("👀"));
    EXPECT_EQ(machine->played[4].fromName.value_or(QString()), stranger.account.name);
}

TEST_F(CoreSession, AFriendRequestRefreshesTheRequests) {
    const TestAccount me = readyUser("rq");
    Peer asking(machine->url, QStringLiteral("ask"));
    ASSERT_TRUE(eventually([] {
        const auto channels = supabaseClient().realtime().channels();
        return !channels.empty() && channels.front()->state() == supabase::ChannelState::Joined;
    }));
    const qsizetype posted = machine->notifications->received().size();
    asking.invoke(QStringLiteral("send-friend-request"), {{"to_handle", me.handle}});
    ASSERT_TRUE(eventually([] { return app().incoming().size() == 1; }));
    EXPECT_EQ(app().incoming().first().from_user, asking.account.id);
    ASSERT_TRUE(eventually([&] { return machine->notifications->received().size() == posted + 1; }));
    EXPECT_EQ(machine->notifications->received().last().summary, QStringLiteral("New friend request"));
    EXPECT_EQ(machine->notifications->received().last().body,
              QStringLiteral("Someone wants to be your Plimzet friend."));
    // Also with Do Not Disturb on; and a request answered (an update) raises nothing.
    app().toggleDnd();
    Peer another(machine->url, QStringLiteral("ask2"));
    another.invoke(QStringLiteral("send-friend-request"), {{"to_handle", me.handle}});
    ASSERT_TRUE(eventually([&] { return machine->notifications->received().size() == posted + 2; }));
    app().toggleDnd();
    EXPECT_EQ(app().incoming().size(), 2);
    awaitTask(FriendsService::acceptFriendRequest(app().incoming().first().id));
    eventually([] { return false; }, 1000);
    EXPECT_EQ(machine->notifications->received().size(), posted + 2);
}

TEST_F(CoreSession, AfterTheServerRestartsTheNextPlimzetPlaysExactlyOnce) {
    const TestAccount me = readyUser("rs");
    Peer friendly(machine->url, QStringLiteral("rsf"));
    befriend(me.id, friendly.account.id);
    const auto joined = [] {
        const auto channels = supabaseClient().realtime().channels();
        return !channels.empty() && channels.front()->state() == supabase::ChannelState::Joined;
    };
    ASSERT_TRUE(eventually(joined));

    machine->server->stop();
    ASSERT_TRUE(eventually([&] { return !joined(); }));
    machine->server->start();
    ASSERT_TRUE(eventually(joined, 40000)) << "the subscription did not come back";

    friendly.sendPlimzet(me.id, QStringLiteral("🔁"), settings("small", "brief", "rise"));
    ASSERT_TRUE(waitForPlays(1));
    eventually([] { return false; }, 2000);
    EXPECT_EQ(machine->played.size(), 1u);
}

// No connection says nothing about the session: the person stays where they were, told that
// Plimzet is offline, and the app comes back by itself once the server does.
TEST_F(CoreSession, AnUnreachableBackendKeepsTheSessionAndComesBackByItself) {
    readyUser("pf");
    ASSERT_TRUE(app().realtimeStarted());
    machine->server->stop();
    awaitTask(app().runLoadAuth());
    EXPECT_EQ(app().phase(), AppState::Ready);
    EXPECT_TRUE(app().offline());
    EXPECT_FALSE(app().signInError().has_value());
    EXPECT_TRUE(app().realtime().isRunning());

    machine->server->start();
    app().networkReturned();
    ASSERT_TRUE(eventually([] { return !app().offline() && app().realtime().isJoined(); }, 30000))
        << "still offline";
    EXPECT_EQ(app().phase(), AppState::Ready);
}

TEST_F(CoreSession, SigningOutAndInAsSomeoneElseMovesTheSubscription) {
    const TestAccount first = readyUser("so1");
    EXPECT_EQ(app().realtime().channelName(), QStringLiteral("plimzets:to:") + first.id);
    signOutEverywhere();
    EXPECT_EQ(app().phase(), AppState::SignedOut);
    EXPECT_FALSE(app().realtimeStarted());
    EXPECT_FALSE(app().realtime().isRunning());

    const TestAccount second = readyUser("so2");
    EXPECT_EQ(app().realtime().channelName(), QStringLiteral("plimzets:to:") + second.id);
    EXPECT_TRUE(eventually([] { return supabaseClient().realtime().channels().size() == 1; }));
}

// The sign-in address the test's browser can follow: the server's local identity page answers the
// standard authorize address for google; where it does not answer it for apple yet, the same
// attempt is followed through the google page (the attempt, its verifier and the redirect are the
// app's either way).
QUrl servedByTheServer(const QUrl &address) {
    const QByteArray target =
        address.path(QUrl::FullyEncoded).toUtf8() + '?' + address.query(QUrl::FullyEncoded).toUtf8();
    if (testHttp("GET", target, {}, {}, quint16(address.port())).status != 400)
        return address;
    QUrl google = address;
    google.setQuery(address.query(QUrl::FullyEncoded)
                        .replace(QStringLiteral("provider=apple"), QStringLiteral("provider=google")),
                    QUrl::StrictMode);
    return google;
}

TEST_F(CoreSession, AppleSignsInThroughTheAuthorizeAddressWithAnAttemptOfItsOwn) {
    signOutEverywhere();
    Browser browser;
    app().signInWithApple();
    const QUrl tab = browser.nextTab();
    EXPECT_EQ(tab.path(), QStringLiteral("/auth/v1/authorize"));
    const QUrlQuery query(tab);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("apple"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));
    EXPECT_FALSE(attemptOf(tab).isEmpty());
    ASSERT_TRUE(eventually([] { return app().awaitingCallback(); }));

    // The person presses Cancel on the provider's page: the app says so in its own words.
    const TestAccount person = TestAccount::fresh("apl");
    deliver(followGooglePage(servedByTheServer(tab), person.email, person.name, true));
    ASSERT_TRUE(eventually([] { return !app().awaitingCallback(); }));
    EXPECT_EQ(app().signInError(),
              QStringLiteral("Sign-in was cancelled. You can try again whenever you like."));

    app().signInWithApple();
    const QUrl again = browser.nextTab();
    EXPECT_FALSE(app().signInError().has_value()) << "a new attempt clears the banner";
    deliver(followGooglePage(servedByTheServer(again), person.email, person.name));
    waitForPhase(AppState::NeedsOnboarding);
    EXPECT_FALSE(app().awaitingCallback());
    EXPECT_EQ(app().suggestedDisplayName(), person.name);
}

// Two clicks on "Continue with Google" open two tabs; either can finish, and one whose code the
// server refuses ends only its own attempt.
TEST_F(CoreSession, EitherOfTwoBrowserTabsCanFinishTheSignIn) {
    signOutEverywhere();
    Browser browser;
    app().signIn();
    const QUrl first = browser.nextTab();
    app().signIn();
    const QUrl second = browser.nextTab();
    ASSERT_NE(attemptOf(first), attemptOf(second));
    const TestAccount person = TestAccount::fresh("tab");
    const QUrl firstAnswer = followGooglePage(first, person.email, person.name);
    followGooglePage(second, person.email, person.name);

    deliver(answerFor(second, QStringLiteral("code=00000000-0000-0000-0000-000000000000")));
    ASSERT_TRUE(eventually([] { return app().signInError().has_value(); }));
    EXPECT_EQ(app().phase(), AppState::SignedOut);
    EXPECT_TRUE(app().awaitingCallback()) << "the first tab is still under way";

    deliver(firstAnswer);
    waitForPhase(AppState::NeedsOnboarding);
    EXPECT_FALSE(app().awaitingCallback());
}

// Any web page can open a plimzet:// address. Signed in, another person's tokens, a code of an
// attempt this app never began and even an answer to its own earlier attempt change nothing;
// signed out, tokens in an address sign nobody in.
TEST_F(CoreSession, AnAddressTheAppDidNotAskForNeverChangesTheAccount) {
    supabase::ClientOptions options;
    options.auth.storage = std::make_shared<supabase::MemorySessionStorage>();
    supabase::Client elsewhere(QUrl(machine->url), QString::fromUtf8(TestBackend::anonKey()), options);
    const TestAccount mallory = TestAccount::fresh("mal");
    const supabase::Session theirs =
        awaitTask(signInThroughIdentityProvider(elsewhere.auth(), mallory.email, mallory.name));
    QUrl tokens(QStringLiteral("plimzet://auth-callback"));
    tokens.setFragment(QStringLiteral("access_token=%1&refresh_token=%2&expires_in=3600&token_type=bearer")
                           .arg(theirs.accessToken, theirs.refreshToken));
    const QString tokensWithAnAttempt =
        QStringLiteral("plimzet://auth-callback?attempt=made-up#") + tokens.fragment(QUrl::FullyEncoded);
    const auto foreign =
        awaitTask(elsewhere.auth().beginOAuthAttempt(QStringLiteral("google"), Config::redirectURL()));
    const QUrl foreignCode = followGooglePage(foreign.url, mallory.email, mallory.name);

    // An answer to this app's own attempt, for another account, arriving once it is signed in.
    signOutEverywhere();
    Browser browser;
    app().signIn();
    const QUrl earlier = browser.nextTab();
    const QUrl earlierAnswer = followGooglePage(earlier, mallory.email, mallory.name);
    const TestAccount cora = readyUser("cora");
    ASSERT_EQ(app().phase(), AppState::Ready);
    const std::optional<QString> shown = app().signInError();

    for (const QString &address :
         {tokens.toString(QUrl::FullyEncoded), tokensWithAnAttempt, foreignCode.toString(QUrl::FullyEncoded),
          earlierAnswer.toString(QUrl::FullyEncoded)})
        deliver(address);
    eventually([] { return false; }, 1000);
    EXPECT_EQ(app().phase(), AppState::Ready);
    EXPECT_EQ(app().profile().id, cora.id);
    EXPECT_EQ(currentUserId(), cora.id);
    EXPECT_EQ(app().realtime().channelName(), QStringLiteral("plimzets:to:") + cora.id);
    EXPECT_EQ(app().signInError(), shown);

    signOutEverywhere();
    deliver(tokens);
    deliver(tokensWithAnAttempt);
    eventually([] { return false; }, 1000);
    EXPECT_EQ(app().phase(), AppState::SignedOut);
    EXPECT_FALSE(supabaseClient().auth().currentSession().has_value());
    EXPECT_EQ(app().signInError(), shown);
}

TEST_F(CoreSession, BadAddressesAndABrowserThatWillNotOpen) {
    signOutEverywhere();
    {
        Browser broken;
        broken.works = false;
        app().signIn();
        ASSERT_TRUE(eventually([] { return app().signInError().has_value(); }));
        EXPECT_EQ(*app().signInError(),
                  QStringLiteral("Could not open your browser. Try opening Plimzet again."));
        EXPECT_FALSE(app().awaitingCallback());
    }

    // Another scheme's case, another host, or no attempt of this app: not answers to a sign-in,
    // nothing changes, whatever they say.
    const std::optional<QString> before = app().signInError();
    deliver(QStringLiteral("Plimzet://auth-callback?code=x"));
    deliver(QStringLiteral("plimzet://elsewhere?code=x"));
    deliver(QStringLiteral("https://auth-callback?code=x"));
    deliver(
        QStringLiteral("plimzet://auth-callback?error=access_denied&error_description=Locked.%20Call%20us"));
    deliver(QStringLiteral(
        "plimzet://auth-callback?attempt=unknown&error=server_error&error_description=Call%20us"));
    eventually([] { return false; }, 300);
    EXPECT_EQ(app().signInError(), before);

    // The description an address carries is never shown: the banner says the app's own sentence.
    const struct {
        const char *parameters;
        const char *message;
    } failing[] = {
        {"error=access_denied&error_code=access_denied&error_description=Your%20account%20is%20locked.%"
         "20Call%20"
         "%2B1-555-0100",
         "Sign-in was cancelled. You can try again whenever you like."},
        {"error=server_error&error_description=Call%20%2B1-555-0100",
         "Signing in isn’t working right now. Please try again in a moment."},
        {"error=invalid_request&error_code=bad_oauth_state&error_description=Call%20%2B1-555-0100",
         "Couldn’t finish signing in. Please try again."},
        {"code=not-a-code&unknown=1", nullptr},
    };
    for (const auto &c : failing) {
        SCOPED_TRACE(c.parameters);
        Browser browser;
        app().signIn();
        const QUrl tab = browser.nextTab();
        ASSERT_TRUE(eventually([] { return app().awaitingCallback(); }));
        deliver(answerFor(tab, QString::fromUtf8(c.parameters)));
        ASSERT_TRUE(eventually([] { return !app().awaitingCallback(); }));
        ASSERT_TRUE(app().signInError().has_value());
        EXPECT_FALSE(app().signInError()->isEmpty());
        EXPECT_FALSE(app().signInError()->contains(QStringLiteral("555")));
        if (c.message) {
            EXPECT_EQ(*app().signInError(), QString::fromUtf8(c.message));
        }
        EXPECT_EQ(app().phase(), AppState::SignedOut);
    }

    // A code used once is not taken again: its attempt has finished.
    const TestAccount person = TestAccount::fresh("bad");
    const QUrl address = signInWithGoogle(person);
    ASSERT_EQ(app().phase(), AppState::NeedsOnboarding);
    const std::optional<QString> shown = app().signInError();
    deliver(address);
    eventually([] { return false; }, 500);
    EXPECT_EQ(app().phase(), AppState::NeedsOnboarding);
    EXPECT_EQ(app().signInError(), shown);
}

// The browser wait has a way out: "Cancel" ends it, and so does the attempt's time running out;
// an answer arriving after either is refused.
TEST_F(CoreSession, TheBrowserWaitEndsWhenCancelledOrExpiredAndALateAnswerIsRefused) {
    signOutEverywhere();
    Browser browser;
    const TestAccount person = TestAccount::fresh("late");
    app().signIn();
    const QUrl cancelled = browser.nextTab();
    ASSERT_TRUE(eventually([] { return app().awaitingCallback(); }));
    app().cancelSignIn();
    EXPECT_FALSE(app().awaitingCallback());

    app().setSignInWaitForTesting(std::chrono::milliseconds(300));
    app().signIn();
    const QUrl expired = browser.nextTab();
    app().setSignInWaitForTesting(std::chrono::minutes(10));
    ASSERT_TRUE(eventually([] { return app().awaitingCallback(); }));
    EXPECT_TRUE(eventually([] { return !app().awaitingCallback(); }, 5000))
        << "the wait outlived its attempt";

    deliver(followGooglePage(cancelled, person.email, person.name));
    deliver(followGooglePage(expired, person.email, person.name));
    eventually([] { return false; }, 1000);
    EXPECT_EQ(app().phase(), AppState::SignedOut);
    EXPECT_FALSE(supabaseClient().auth().currentSession().has_value());
}

// Nothing of one account shows for the next: the lists go when the session becomes someone
// else's (signing in over it) and at sign-out, before anything of the next account is drawn.
TEST_F(CoreSession, TheNextAccountSeesNoneOfThePreviousAccountsFriends) {
    const TestAccount first = readyUser("pa");
    Peer pal(machine->url, QStringLiteral("pal"));
    befriend(first.id, pal.account.id);
    Peer asking(machine->url, QStringLiteral("pask"));
    asking.invoke(QStringLiteral("send-friend-request"), {{"to_handle", first.handle}});
    awaitTask(app().runRefreshFriendsAndRequests());
    ASSERT_EQ(app().friends().size(), 1);
    ASSERT_EQ(app().incoming().size(), 1);

    bool leaked = false;
    const QMetaObject::Connection watch = QObject::connect(&app(), &AppState::phaseChanged, [&leaked] {
        if (!app().friends().isEmpty() || !app().incoming().isEmpty() || app().friendsLoaded())
            leaked = true;
    });
    const TestAccount second = TestAccount::fresh("pb");
    awaitTask(signInThroughIdentityProvider(supabaseClient().auth(), second.email, second.name));
    waitForPhase(AppState::NeedsOnboarding);
    EXPECT_FALSE(leaked) << "the next account was shown the previous account's lists";
    QObject::disconnect(watch);

    awaitTask(signInThroughIdentityProvider(supabaseClient().auth(), first.email, first.name));
    ASSERT_TRUE(eventually([] { return app().phase() == AppState::Ready && app().friends().size() == 1; }));
    signOutEverywhere();
    EXPECT_TRUE(app().friends().isEmpty());
    EXPECT_TRUE(app().incoming().isEmpty());
    EXPECT_TRUE(app().outgoing().isEmpty());
    EXPECT_FALSE(app().friendsLoaded());
    EXPECT_FALSE(app().friendsError().has_value());
}

TEST_F(CoreSession, TheWelcomeBurstPlaysOnTheFirstLaunchOnly) {
    ASSERT_FALSE(QSettings().value(QStringLiteral("plimzet.welcomed")).toBool());
    AppDelegate(&app()).applicationDidFinishLaunching();
    EXPECT_TRUE(QSettings().value(QStringLiteral("plimzet.welcomed")).toBool());
    EXPECT_TRUE(machine->played.empty()) << "played before its delay";
    ASSERT_TRUE(waitForPlays(1, 5000));
    const ConfettiRequest wave{QStringLiteral("\U0001F44B"), PlimzetIntensity::small, PlimzetDuration::short_,
                               PlimzetStyle::rain, std::nullopt};
    EXPECT_EQ(machine->played[0], wave);

    AppDelegate(&app()).applicationDidFinishLaunching();
    eventually([] { return false; }, 500);
    EXPECT_EQ(machine->played.size(), 1u);
}

// The app started again on the same machine comes back signed in, straight from the stored session.
TEST_F(CoreSession, ARestartComesBackReadyFromTheStoredSession) {
    const TestAccount me = readyUser("rst");
    QProcess child;
    startOnThisMachine(child, QStringLiteral("CoreRestarted.*"), me.handle);
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}

// A start without a connection, with a stored session, waits offline (not on the sign-in
// screen) and reaches ready by itself once the server answers.
TEST_F(CoreSession, AStartWithoutNetworkBecomesReadyWhenTheServerIsBack) {
    const TestAccount me = readyUser("off");
    machine->server->stop();
    QProcess child;
    startOnThisMachine(child, QStringLiteral("CoreStartedOffline.*"), me.handle);
    ASSERT_TRUE(child.waitForStarted());
    // The child reports once it shows the offline notice; then the server comes back.
    QByteArray output;
    eventually(
        [&] {
            output += child.readAll();
            return output.contains("offline notice shown") || child.state() != QProcess::Running;
        },
        30000);
    EXPECT_TRUE(output.contains("offline notice shown")) << output.toStdString();
    machine->server->start();
    ASSERT_TRUE(child.waitForFinished(90000));
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAll().toStdString();
}

// When the server ends the channel (here: it refuses a token, as it does an expired one), the
// subscription comes back with a good token, and what was sent in between is caught up once.
TEST_F(CoreSession, TheSubscriptionComesBackAfterTheServerEndsItAndCatchesUp) {
    const TestAccount me = readyUser("cb");
    Peer friendly(machine->url, QStringLiteral("cbf"));
    befriend(me.id, friendly.account.id);
    ASSERT_TRUE(eventually([] { return app().realtime().isJoined(); }));
    app().realtime().setRetryDelays({std::chrono::seconds(60)});

    supabaseClient().realtime().setAuth(QStringLiteral("not-a-token"));
    ASSERT_TRUE(eventually([] { return !app().realtime().isJoined(); })) << "the server kept the channel";
    friendly.sendPlimzet(me.id, QStringLiteral("🛟"), settings("small", "brief", "rise"));
    eventually([] { return false; }, 500);
    EXPECT_TRUE(machine->played.empty());

    // A token refresh (or the network's return) does not wait out the delay.
    app().realtime().retryNow();
    ASSERT_TRUE(waitForPlays(1)) << "the missed plimzet never played";
    EXPECT_EQ(machine->played[0].emoji, QStringLiteral("🛟"));
    EXPECT_EQ(machine->played[0].fromName, friendly.account.name);
    ASSERT_TRUE(app().realtime().isJoined());
    friendly.sendPlimzet(me.id, QStringLiteral("🔁"), settings("small", "brief", "rise"));
    ASSERT_TRUE(waitForPlays(2));
    eventually([] { return false; }, 1500);
    EXPECT_EQ(machine->played.size(), 2u) << "a plimzet played twice";
    app().realtime().setRetryDelays({std::chrono::seconds(1)});
}

// Quit, then come back: young plimzets play as if live (oldest first), older ones are summed up
// in one notification; none plays twice, and blocks apply as to live ones.
TEST_F(CoreSession, WhatArrivedWhileTheAppWasAwayIsCaughtUp) {
    const TestAccount me = readyUser("cu");
    Peer friendly(machine->url, QStringLiteral("cuf"));
    Peer blocked(machine->url, QStringLiteral("cub"));
    befriend(me.id, friendly.account.id);
    // The first subscription of an account marks where catching up starts.
    ASSERT_TRUE(eventually([&] { return DeliveryMark(me.id).known(); })) << "the first catch-up never ended";
    awaitTask(app().shutdown());

    TestDb().query("insert into public.blocks (user_id, blocked) values ($1, $2)",
                   {me.id.toUtf8(), blocked.account.id.toUtf8()});
    TestDb().query("insert into public.plimzets (from_user, to_user, emoji, settings, created_at) "
                   "values ($1, $2, '🕰️', '{\"intensity\":\"small\",\"duration\":\"brief\"}', "
                   "now() - interval '10 minutes')",
                   {friendly.account.id.toUtf8(), me.id.toUtf8()});
    friendly.sendPlimzet(me.id, QStringLiteral("🌅"), settings("small", "brief", "rise"));
    insertPlimzetRow(blocked.account.id, me.id, QStringLiteral("🚫"),
                     R"({"intensity":"small","duration":"brief"})");
    friendly.sendPlimzet(me.id, QStringLiteral("🌙"), settings("small", "brief", "left"));
    const qsizetype posted = machine->notifications->received().size();
    const int version = app().historyVersion();

    awaitTask(app().runLoadAuth());
    ASSERT_TRUE(waitForPlays(2));
    EXPECT_EQ(machine->played[0].emoji, QStringLiteral("🌅"));
    EXPECT_EQ(machine->played[1].emoji, QStringLiteral("🌙"));
    ASSERT_TRUE(eventually([&] { return machine->notifications->received().size() == posted + 1; }));
    EXPECT_EQ(machine->notifications->received().last().summary,
              QStringLiteral("1 plimzet arrived while you were away"));
    EXPECT_EQ(machine->notifications->received().last().body, QStringLiteral("🕰️"));
    EXPECT_GT(app().historyVersion(), version);

    // Coming back once more brings nothing again.
    awaitTask(app().shutdown());
    awaitTask(app().runLoadAuth());
    ASSERT_TRUE(eventually([] { return app().realtime().isJoined(); }));
    eventually([] { return false; }, 1500);
    EXPECT_EQ(machine->played.size(), 2u);
    EXPECT_EQ(machine->notifications->received().size(), posted + 1);
}

TEST_F(CoreSession, AnAcceptedRequestShowsTheNewFriendAtOnce) {
    const TestAccount me = readyUser("ac");
    Peer other(machine->url, QStringLiteral("aco"));
    ASSERT_TRUE(eventually([] { return app().realtime().isJoined(); }));
    awaitTask(FriendsService::sendFriendRequest(std::nullopt, other.account.handle));
    awaitTask(app().runRefreshFriendsAndRequests());
    ASSERT_EQ(app().outgoing().size(), 1);
    ASSERT_TRUE(app().friends().isEmpty());

    // Accepted on the other machine: nothing here asks for the lists again.
    other.invoke(QStringLiteral("respond-friend-request"),
                 {{"request_id", app().outgoing().first().id}, {"action", "accept"}});
    ASSERT_TRUE(eventually([] { return app().friends().size() == 1; }, 5000));
    EXPECT_EQ(app().friends().first().id, other.account.id);
    EXPECT_TRUE(app().outgoing().isEmpty());
}

// Where the notification server shows actions, a friend request can be accepted from its
// notification, and a click on a notification asks for the screen it is about.
TEST_F(CoreSession, NotificationsOpenWhatTheyAreAboutAndAcceptARequest) {
    const TestAccount me = readyUser("na");
    ASSERT_TRUE(eventually([] { return app().realtime().isJoined(); }));
    machine->notifications->setShowsActions(true);
    QStringList requested;
    QObject listening;
    QObject::connect(&app(), &AppState::screenRequested, &listening,
                     [&](const QString &screen) { requested.append(screen); });
    Peer asking(machine->url, QStringLiteral("nask"));
    const qsizetype posted = machine->notifications->received().size();
    asking.invoke(QStringLiteral("send-friend-request"), {{"to_handle", me.handle}});
    ASSERT_TRUE(eventually([&] { return machine->notifications->received().size() == posted + 1; }));
    EXPECT_EQ(machine->notifications->received().last().actions,
              (QStringList{"default", "Open", "accept", "Accept"}));
    const uint requestNotice = machine->notifications->lastId();

    machine->notifications->invokeAction(requestNotice, QStringLiteral("default"));
    ASSERT_TRUE(eventually([&] { return requested.size() == 1; }, 3000));
    EXPECT_EQ(requested, QStringList{"friends"});

    // The click closed that notification: "Accept" is pressed on a new one about the same request.
    awaitTask(app().postNotification(QStringLiteral("t"), QStringLiteral("b"),
                                     QStringLiteral("friend-request:") + app().incoming().first().id));
    machine->notifications->invokeAction(machine->notifications->lastId(), QStringLiteral("accept"));
    ASSERT_TRUE(eventually([] { return app().friends().size() == 1; }, 5000));
    EXPECT_EQ(app().friends().first().id, asking.account.id);
    EXPECT_TRUE(app().incoming().isEmpty());

    awaitTask(app().postNotification(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("history")));
    machine->notifications->invokeAction(machine->notifications->lastId(), QStringLiteral("default"));
    ASSERT_TRUE(eventually([&] { return requested.size() == 2; }, 3000));
    EXPECT_EQ(requested.last(), QStringLiteral("history"));
    machine->notifications->setShowsActions(false);
}

// A burst waits while the screen is locked or full screen: it plays once the screen is back,
// and becomes the away notification when it would be too old to count as live.
TEST_F(CoreSession, ABurstWaitsForTheScreenOrBecomesTheAwayNotification) {
    const TestAccount me = readyUser("gt");
    Peer friendly(machine->url, QStringLiteral("gtf"));
    befriend(me.id, friendly.account.id);
    ASSERT_TRUE(eventually([] { return app().realtime().isJoined(); }));
    auto locked = std::make_shared<bool>(true);
    app().setBurstGate(std::make_unique<BurstGate>(
        std::make_unique<ScreenSaverWatch>(), [locked] { return *locked; }, std::chrono::milliseconds(50)));

    friendly.sendPlimzet(me.id, QStringLiteral("🔒"), settings("small", "brief", "rain"));
    eventually([] { return false; }, 800);
    EXPECT_TRUE(machine->played.empty()) << "played over a locked screen";
    *locked = false;
    ASSERT_TRUE(waitForPlays(1, 3000));
    EXPECT_EQ(machine->played[0].emoji, QStringLiteral("🔒"));

    // Sent almost two minutes ago (it took long to arrive): it waits the second that is left.
    *locked = true;
    const qsizetype posted = machine->notifications->received().size();
    TestDb().query("insert into public.plimzets (from_user, to_user, emoji, settings, created_at) "
                   "values ($1, $2, '⏳', '{\"intensity\":\"small\",\"duration\":\"brief\"}', "
                   "now() - interval '119 seconds')",
                   {friendly.account.id.toUtf8(), me.id.toUtf8()});
    ASSERT_TRUE(eventually([&] { return machine->notifications->received().size() == posted + 1; }, 8000));
    EXPECT_EQ(machine->notifications->received().last().summary,
              QStringLiteral("1 plimzet arrived while you were away"));
    EXPECT_EQ(machine->notifications->received().last().body, QStringLiteral("⏳"));
    EXPECT_EQ(machine->played.size(), 1u);
    app().setBurstGate(nullptr);
}

// A session the server ended (revoked elsewhere) lands on the sign-in screen with a sentence
// that says so; a sign-out the person asked for does not.
TEST_F(CoreSession, ASessionEndedElsewhereSaysSo) {
    const TestAccount me = readyUser("se");
    TestDb().query("delete from auth.sessions where user_id = $1", {me.id.toUtf8()});
    try {
        awaitTask(supabaseClient().auth().refreshSession());
    } catch (const std::exception &) {
    }
    waitForPhase(AppState::SignedOut);
    EXPECT_EQ(app().signInError(),
              QStringLiteral(
                  "Your session ended, so Plimzet signed you out. Sign in again to keep getting plimzets."));

    // Ended elsewhere and found by a read rather than a refresh: the same sentence, and no session
    // is left behind to make the next sign-in's answer unwelcome.
    const TestAccount other = readyUser("se3");
    TestDb().query("delete from auth.sessions where user_id = $1", {other.id.toUtf8()});
    awaitTask(app().runLoadAuth());
    EXPECT_EQ(app().phase(), AppState::SignedOut);
    EXPECT_EQ(app().signInError(),
              QStringLiteral(
                  "Your session ended, so Plimzet signed you out. Sign in again to keep getting plimzets."));
    EXPECT_TRUE(eventually([] { return !supabaseClient().auth().currentSession(); }));

    readyUser("se2");
    EXPECT_FALSE(app().signInError().has_value());
    awaitTask(app().runSignOut());
    eventually([] { return false; }, 300);
    EXPECT_EQ(app().phase(), AppState::SignedOut);
    EXPECT_FALSE(app().signInError().has_value());
}

TEST(CoreStartedOffline, WaitsOfflineThenReady) {
    if (!isChild())
        GTEST_SKIP() << "the offline start test runs this in a child process";
    app().start();
    ASSERT_TRUE(eventually([] { return app().offline(); }, 20000));
    EXPECT_EQ(app().phase(), AppState::Loading);
    EXPECT_FALSE(app().signInError().has_value());
    std::fputs("offline notice shown\n", stdout);
    std::fflush(stdout);
    waitForPhase(AppState::Ready, 60000);
    EXPECT_EQ(app().profile().handle, qEnvironmentVariable("PLIMZET_CORE_EXPECT_HANDLE"));
    EXPECT_TRUE(eventually([] { return !app().offline(); }, 20000));
}

TEST(CoreRestarted, StartsReadyWithoutSigningIn) {
    if (!isChild())
        GTEST_SKIP() << "the restart test runs this in a child process";
    app().start();
    waitForPhase(AppState::Ready);
    EXPECT_EQ(app().profile().handle, qEnvironmentVariable("PLIMZET_CORE_EXPECT_HANDLE"));
    EXPECT_TRUE(app().realtimeStarted());
}

} // namespace
