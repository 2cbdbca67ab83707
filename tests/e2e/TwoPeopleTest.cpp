#include "CoreTestSupport.h"
#include "Eventually.h"
#include "FriendProcess.h"
#include "PanelDriver.h"
#include "PersonProcess.h"
#include "PrivateServer.h"
#include "RecordingNotificationServer.h"
#include "ScreenPicture.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "TestPrinting.h"
#include "backend/SupabaseClient.h"
#include "core/AppState.h"
#include "core/PlimzetProgram.h"
#include "overlay/ConfettiController.h"
#include "overlay/LabelNode.h"
#include "supabase/realtime/RealtimeChannel.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>

using namespace plimzet;

// Two people on one machine, each with a program of their own, against one server: Ana's program
// runs in this process (her desktop is the test's session), Ben's in a child process with his own
// display and folders (PersonDriver), once as the real plimzet binary. They sign in and onboard
// through their screens, become friends, and Ana's plimzets, sent with the send screen's own
// button, reach Ben's screen; his mute, Do Not Disturb and block each keep one off it. Ben's
// session outlives his program, a server restart loses nothing and doubles nothing, and the
// scripted friend's answer plays for Ana.
namespace {

const QString binary = QStringLiteral(PLIMZET_BINARY);
const QString artifacts = QStringLiteral(PLIMZET_E2E_ARTIFACTS);

struct World {
    // A server of the test's own, so that one case can restart it; both programs talk to it.
    PrivateServer server;
    std::unique_ptr<RecordingNotificationServer> notifications;
    std::unique_ptr<PlimzetProgram> program;
    std::unique_ptr<PanelDriver> ana;
    TestAccount anaAccount = TestAccount::fresh(QStringLiteral("ana"));
    TestAccount benAccount = TestAccount::fresh(QStringLiteral("ben"));
    std::unique_ptr<PersonHome> benHome;
    std::unique_ptr<PersonProcess> ben;
    ScreenPicture benDesktop; // Ben's display with nothing playing
};

World *world = nullptr;

class WorldEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        QDir().mkpath(artifacts);
        world = new World;
        world->server.start();
        qputenv("PLIMZET_SUPABASE_URL", world->server.url().toUtf8());
        qputenv("PLIMZET_SUPABASE_ANON_KEY", TestBackend::anonKey());
        AppState::shared().setWelcomeDelayForTesting(std::chrono::milliseconds(0));
        // Ben's program posts its notifications on this bus too.
        world->notifications = std::make_unique<RecordingNotificationServer>();
        ASSERT_TRUE(world->notifications->isRegistered());
    }
    void TearDown() override {
        world->ben.reset();
        world->ana.reset();
        world->program.reset();
        delete world;
        world = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment *const worldEnvironment =
    ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

AppState &anaState() {
    return AppState::shared();
}

PersonProcess &ben() {
    return *world->ben;
}

int count(const QString &event) {
    return int(ben().linesStartingWith(event + QLatin1Char(' ')).size());
}

bool waitForCount(const QString &event, int atLeast, int timeoutMs = 30000) {
    return eventually([&] { return count(event) >= atLeast; }, timeoutMs);
}

void startBen() {
    world->ben = std::make_unique<PersonProcess>(*world->benHome, world->server.url(),
                                                 artifacts + QStringLiteral("/ben.log"));
}

bool anaJoined() {
    const auto channels = supabaseClient().realtime().channels();
    return !channels.empty() && channels.front()->state() == supabase::ChannelState::Joined;
}

// An accepted request is not on the requester's realtime feed: she sees the new friend when she
// next opens her panel, which reloads the lists.
bool anaSeesFriend(const QString &userId) {
    world->ana->reopenPanel();
    return world->ana->waitForFriendRow(userId, 20000);
}

bool benJoined() {
    return ben().ask(QStringLiteral("joined"), QStringLiteral("joined ")) == QStringLiteral("joined 1");
}

// Sends from Ana's send screen and answers the emoji, or fails the test.
QString anaSendsTo(const QString &userId) {
    const std::optional<qint64> clicked = world->ana->sendTo(userId);
    EXPECT_TRUE(clicked.has_value()) << world->ana->lastFailure().toStdString();
    return world->ana->lastSentEmoji();
}

// Pictures of Ben's display until one shows the banner and the particles of a play (a play lasts
// seconds; a picture takes a fraction of one). The last picture stays as an artefact.
ScreenPicture pictureOfAPlay(const QString &name) {
    const QString path = artifacts + QLatin1Char('/') + name + QStringLiteral(".png");
    ScreenPicture seen;
    eventually(
        [&] {
            if (!world->benHome->screenshot(path))
                return false;
            seen = ScreenPicture::read(QImage(path));
            return seen.bannerPixels > world->benDesktop.bannerPixels + 1000 &&
                   seen.colouredPixels > world->benDesktop.colouredPixels + 300;
        },
        8000);
    return seen;
}

TEST(TwoPeople, BothSignInThroughTheirScreensAndBecomeFriends) {
    world->program = std::make_unique<PlimzetProgram>(
        QStringList{},
        QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QStringLiteral("plimzet.socket")));
    ASSERT_EQ(world->program->start(), PlimzetProgram::Start::Running);
    world->ana = std::make_unique<PanelDriver>(*world->program);
    ASSERT_TRUE(eventually([] { return anaState().phase() == AppState::SignedOut; }, 30000));
    ASSERT_TRUE(world->ana->signInAndOnboard(world->anaAccount)) << world->ana->lastFailure().toStdString();
    world->anaAccount.id = anaState().profile().id;

    world->benHome = std::make_unique<PersonHome>();
    ASSERT_TRUE(world->benHome->displayRunning()) << "Ben's X server did not start";
    startBen();
    const QString ready =
        ben().ask(QStringLiteral("signin %1 %2 %3")
                      .arg(world->benAccount.email, world->benAccount.handle, world->benAccount.name),
                  QStringLiteral("ready "), 90000);
    ASSERT_TRUE(ready.startsWith(QStringLiteral("ready "))) << ready.toStdString();
    world->benAccount.id = ready.section(QLatin1Char(' '), 1);
    EXPECT_NE(world->benAccount.id, world->anaAccount.id) << "the two programs share a session";

    ASSERT_TRUE(world->ana->requestFriend(world->benAccount.handle))
        << world->ana->lastFailure().toStdString();
    const QString accepted =
        ben().ask(QStringLiteral("accept ") + world->anaAccount.id, QStringLiteral("accepted"));
    if (accepted != QStringLiteral("accepted"))
        world->benHome->screenshot(artifacts + QStringLiteral("/ben-accept-failed.png"));
    ASSERT_EQ(accepted, QStringLiteral("accepted")) << accepted.toStdString();
    ASSERT_TRUE(anaSeesFriend(world->benAccount.id)) << world->ana->lastFailure().toStdString();
}

TEST(TwoPeople, APlimzetFromTheSendScreenPlaysOnTheOtherDisplayWithItsBanner) {
    ASSERT_TRUE(world && world->ben && !world->benAccount.id.isEmpty());
    // The desktop as it is with nothing playing (the first launch's welcome wave has ended).
    ASSERT_EQ(ben().ask(QStringLiteral("quiet"), QStringLiteral("quiet")), QStringLiteral("quiet"));
    ASSERT_TRUE(world->benHome->screenshot(artifacts + QStringLiteral("/ben-desktop.png")));
    world->benDesktop = ScreenPicture::read(QImage(artifacts + QStringLiteral("/ben-desktop.png")));

    const int frames = count(QStringLiteral("frame"));
    const QString emoji = anaSendsTo(world->benAccount.id);
    ASSERT_FALSE(emoji.isEmpty());
    ASSERT_TRUE(waitForCount(QStringLiteral("frame"), frames + 1)) << "Ben's overlay never drew";
    const ScreenPicture seen = pictureOfAPlay(QStringLiteral("ben-play"));
    EXPECT_GT(seen.bannerPixels, world->benDesktop.bannerPixels + 1000)
        << "no banner in the top-right corner";
    EXPECT_GT(seen.colouredPixels, world->benDesktop.colouredPixels + 300) << "no emoji on the desktop";

    const QString history = ben().ask(QStringLiteral("history"), QStringLiteral("history"));
    EXPECT_EQ(history, QStringLiteral("history ") + emoji) << "Ben's history, read as Ben";
}

TEST(TwoPeople, BensMuteDoNotDisturbAndBlockEachKeepOneOffHisScreen) {
    ASSERT_TRUE(world && world->ben && !world->benAccount.id.isEmpty());
    const QByteArray anaId = world->anaAccount.id.toUtf8(), benId = world->benAccount.id.toUtf8();
    const int played = count(QStringLiteral("played"));
    int handled = count(QStringLiteral("handled"));
    const qsizetype posted = world->notifications->received().size();

    TestDb().query("insert into public.mutes (user_id, muted_user) values ($1, $2)", {benId, anaId});
    const QString muted = anaSendsTo(world->benAccount.id);
    ASSERT_TRUE(eventually([&] { return world->notifications->received().size() == posted + 1; }))
        << "no quiet notification";
    EXPECT_EQ(world->notifications->received().last().summary,
              muted + QStringLiteral(" from ") + world->anaAccount.name);
    EXPECT_EQ(world->notifications->received().last().body, QStringLiteral("(muted — confetti suppressed)"));
    ASSERT_TRUE(waitForCount(QStringLiteral("handled"), ++handled));
    TestDb().query("delete from public.mutes where user_id = $1", {benId});

    ASSERT_EQ(ben().ask(QStringLiteral("dnd"), QStringLiteral("dnd ")), QStringLiteral("dnd 1"));
    anaSendsTo(world->benAccount.id);
    ASSERT_TRUE(waitForCount(QStringLiteral("handled"), ++handled));
    ASSERT_EQ(ben().ask(QStringLiteral("dnd"), QStringLiteral("dnd ")), QStringLiteral("dnd 0"));

    // A blocked sender cannot send, so the row goes in directly.
    TestDb().query("insert into public.blocks (user_id, blocked) values ($1, $2)", {benId, anaId});
    TestDb().query("insert into public.plimzets (from_user, to_user, emoji, settings) "
                   "values ($1, $2, '🚫', '{\"intensity\":\"small\",\"duration\":\"brief\"}')",
                   {anaId, benId});
    ASSERT_TRUE(waitForCount(QStringLiteral("handled"), ++handled));
    TestDb().query("delete from public.blocks where user_id = $1", {benId});

    // Plimzets are handled one after another: once the next one plays, the three before it are done.
    anaSendsTo(world->benAccount.id);
    ASSERT_TRUE(waitForCount(QStringLiteral("played"), played + 1));
    EXPECT_EQ(count(QStringLiteral("played")), played + 1) << "a muted, silenced or blocked plimzet played";
    EXPECT_EQ(world->notifications->received().size(), posted + 1) << "only the muted one is a notification";
}

TEST(TwoPeople, BensSessionOutlivesARestartOfHisProgram) {
    ASSERT_TRUE(world && world->ben && !world->benAccount.id.isEmpty());
    ben().send(QStringLiteral("quit"));
    EXPECT_EQ(ben().waitForExit(), std::optional<int>(0));
    world->ben.reset();

    // The real program, started as his desktop would start it, comes back signed in.
    QProcess real;
    QProcessEnvironment environment = world->benHome->environment();
    environment.insert(QStringLiteral("PLIMZET_SUPABASE_URL"), world->server.url());
    environment.insert(QStringLiteral("PLIMZET_SUPABASE_ANON_KEY"),
                       QString::fromUtf8(TestBackend::anonKey()));
    real.setProcessEnvironment(environment);
    real.start(binary, {});
    QString said;
    EXPECT_TRUE(eventually(
        [&] {
            said += QString::fromUtf8(real.readAllStandardError());
            return said.contains(QStringLiteral("phase: Ready"));
        },
        30000))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("phase: SignedOut"))) << said.toStdString();
    real.terminate();
    EXPECT_TRUE(real.waitForFinished(15000));
    EXPECT_EQ(real.exitCode(), 0) << said.toStdString();

    startBen();
    const QString ready = ben().ask(QStringLiteral("await-ready"), QStringLiteral("ready "));
    EXPECT_EQ(ready, QStringLiteral("ready ") + world->benAccount.id);
}

TEST(TwoPeople, AfterTheServerRestartsTheNextPlimzetArrivesExactlyOnce) {
    ASSERT_TRUE(world && world->ben && !world->benAccount.id.isEmpty());
    ASSERT_TRUE(eventually(anaJoined));
    ASSERT_TRUE(eventually(benJoined, 30000));
    world->server.stop();
    ASSERT_TRUE(eventually([] { return !anaJoined(); }));
    world->server.start();
    EXPECT_TRUE(eventually(anaJoined, 40000)) << "Ana's subscription did not come back";
    EXPECT_TRUE(eventually(benJoined, 40000)) << "Ben's subscription did not come back";

    const int handled = count(QStringLiteral("handled")), played = count(QStringLiteral("played"));
    anaSendsTo(world->benAccount.id);
    ASSERT_TRUE(waitForCount(QStringLiteral("played"), played + 1));
    eventually([] { return false; }, 2000);
    EXPECT_EQ(count(QStringLiteral("handled")), handled + 1);
    EXPECT_EQ(count(QStringLiteral("played")), played + 1);
}

TEST(TwoPeople, TheScriptedFriendAnswersAndItsAnswerPlaysForAna) {
    ASSERT_TRUE(world && world->ana && anaState().phase() == AppState::Ready);
    FriendProcess scripted(
        {QStringLiteral("--url"), world->server.url(), QStringLiteral("--reply"), QStringLiteral("🦄")});
    ASSERT_TRUE(scripted.start()) << scripted.failureReport();
    ASSERT_TRUE(world->ana->requestFriend(scripted.handle())) << world->ana->lastFailure().toStdString();
    ASSERT_TRUE(scripted.waitForLine(QStringLiteral("accepted: ")).has_value()) << scripted.failureReport();
    ASSERT_TRUE(anaSeesFriend(scripted.userId())) << world->ana->lastFailure().toStdString();

    const int version = anaState().historyVersion();
    anaSendsTo(scripted.userId());
    ASSERT_TRUE(scripted.waitForLine(QStringLiteral("answered: ")).has_value()) << scripted.failureReport();
    ASSERT_TRUE(eventually([&] { return anaState().historyVersion() > version; }));
    const auto answerFlies = [] {
        for (const Overlay &overlay : ConfettiController::shared().overlays()) {
            for (const auto &particle : overlay.scene->particles()) {
                if (particle->node->text() == QStringLiteral("🦄"))
                    return overlay.window->isShowing();
            }
        }
        return false;
    };
    EXPECT_TRUE(eventually(answerFlies)) << "the answer did not play";
    EXPECT_EQ(scripted.stop(), std::optional<int>(0)) << scripted.failureReport();
}

} // namespace
