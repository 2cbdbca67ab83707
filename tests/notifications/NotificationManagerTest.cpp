/*
 * Tests NotificationManager against a RecordingNotificationServer registered on the test session
 * bus. Each test builds a manager with a launcher lambda and kAnswerTimeout, waits for its
 * asynchronous tasks with awaitTask, then checks its status, its statusChanged and activated
 * signals, and what the server recorded. Timing checks allow the answer bound plus a second of
 * slack, so a server that answers late or never costs at most the bound. The settings test sets
 * XDG_CURRENT_DESKTOP for each case and restores it afterwards, using a launcher that records each
 * command and reports whether it started.
 */
#include "notifications/NotificationManager.h"

#include "Eventually.h"
#include "RecordingNotificationServer.h"
#include "TestAwait.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

// Runs on a session bus of its own with nothing on it to start on demand, so the only
// notification server is the one a test registers.

namespace plimzet {
// Lets gtest print a status by its enum key name in failure messages. It lives in the manager's
// namespace so argument-dependent lookup finds it.
void PrintTo(NotificationManager::Status status, std::ostream *out) {
    *out << QMetaEnum::fromType<NotificationManager::Status>().valueToKey(int(status));
}
// Prints the program followed by its arguments, space-separated; for example {"systemsettings",
// {"kcm_notifications"}} prints "systemsettings kcm_notifications".
void PrintTo(const NotificationManager::Command &command, std::ostream *out) {
    *out << (QStringList{command.program} + command.arguments).join(QLatin1Char(' ')).toStdString();
}
} // namespace plimzet

// The server type is in the global namespace, so its printer is too; QDebug quotes the strings and
// lists every field in declaration order.
void PrintTo(const RecordingNotificationServer::Notification &n, std::ostream *out) {
    QString text;
    QDebug(&text) << n.appName << n.replacesId << n.appIcon << n.summary << n.body << n.actions << n.hints
                  << n.expireTimeout;
    *out << text.toStdString();
}

using plimzet::NotificationManager;
using Status = NotificationManager::Status;
using Server = RecordingNotificationServer;

namespace {

// The answer bound given to every manager. The 200 ms and 1500 ms delayed cases fall on either
// side of it.
constexpr std::chrono::milliseconds kAnswerTimeout{600};

// The launcher reports every program as failing to start and runs nothing.
std::unique_ptr<NotificationManager> makeManager() {
    return std::make_unique<NotificationManager>(
        QDBusConnection::sessionBus(), [](const QString &, const QStringList &) { return false; },
        kAnswerTimeout);
}

// A missing answer stands for the "no server" case: nothing is registered and null is returned. A
// failed registration throws, so a case cannot quietly pass without its server.
std::unique_ptr<Server> startServer(std::optional<Server::Answer> answer, std::chrono::milliseconds delay) {
    if (!answer) {
        return nullptr;
    }
    auto server = std::make_unique<Server>(*answer, delay);
    if (!server->isRegistered()) {
        throw std::runtime_error("could not register the notification server (run under dbus-run-session)");
    }
    return server;
}

} // namespace

// Granted exactly while a server answers within the bound; a silent one costs the bound, not a hang.
TEST(NotificationManager, StatusFollowsWhetherAServerAnswers) {
    const struct {
        const char *name;
        std::optional<Server::Answer> answer;
        std::chrono::milliseconds delay;
        Status expected;
    } cases[] = {
        {"no server", std::nullopt, {}, Status::denied},
        {"a server answering at once", Server::Answer::atOnce, {}, Status::authorized},
        {"a slow server answering within the bound", Server::Answer::late, std::chrono::milliseconds(200),
         Status::authorized},
        {"a server answering after the bound", Server::Answer::late, std::chrono::milliseconds(1500),
         Status::denied},
        {"a silent server", Server::Answer::never, {}, Status::denied},
    };
    // Each case gets a fresh server and manager; the const server is destroyed at the end of the
    // iteration, releasing the service name before the next case registers its own.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = startServer(c.answer, c.delay);
        auto manager = makeManager();
        // Before any refresh, the manager has not decided anything yet.
        EXPECT_EQ(manager->status(), Status::notDetermined);
        QList<Status> changes;
        QObject::connect(manager.get(), &NotificationManager::statusChanged,
                         [&changes](Status status) { changes.append(status); });

        QElapsedTimer clock;
        clock.start();
        awaitTask(manager->refreshStatus(), std::chrono::seconds(5));
        // 600 + 1000 = 1600 ms, so with the 1500 ms server the manager must give up near the bound
        // rather than wait for the late answer.
        EXPECT_LT(clock.elapsed(), kAnswerTimeout.count() + 1000);
        EXPECT_EQ(manager->status(), c.expected);
        // Exactly one change is expected, carrying the final value, with no intermediate status.
        EXPECT_EQ(changes, QList<Status>{c.expected});
        if (server) {
            // One refresh makes exactly one GetServerInformation call.
            EXPECT_EQ(server->informationRequests(), 1);
        }
        // Asking again changes nothing and says nothing.
        awaitTask(manager->refreshStatus(), std::chrono::seconds(5));
        EXPECT_EQ(changes.size(), 1);
    }
}

TEST(NotificationManager, PostReachesTheServerExactlyAsGiven) {
    // A default server answers at once and does not advertise actions.
    Server server;
    ASSERT_TRUE(server.isRegistered());
    auto manager = makeManager();
    const QString title = QStringLiteral("New friend request");
    // Non-ASCII text, markup, an entity and a newline check that the text reaches the server
    // unaltered.
    const QString body = QStringLiteral("Zoë O’Neil — 🎉 “hi” <b>&amp;</b>\nsecond line");
    awaitTask(manager->post(title, body));
    awaitTask(manager->post(title, body));

    // Application name "Plimzet", replacesId 0, no icon, actions or hints, and expireTimeout -1,
    // which the notification spec defines as the server's default.
    const Server::Notification expected{QStringLiteral("Plimzet"), 0, QString(), title, body, {}, {}, -1};
    // The same text twice is two notifications: neither replaces the other.
    EXPECT_EQ(server.received(), (QList<Server::Notification>{expected, expected}));
    // A post that reaches the server leaves the manager authorized, with no prior refreshStatus.
    EXPECT_EQ(manager->status(), Status::authorized);
}

// A notification about something carries a click and its actions where the server shows actions,
// and reports which one the person chose; nothing of it where the server shows none.
TEST(NotificationManager, ActionsReachAServerThatShowsThemAndComeBackWithTheirTopic) {
    Server server;
    ASSERT_TRUE(server.isRegistered());
    auto manager = makeManager();
    // Records each activation as {topic, action}.
    QList<QStringList> activated;
    QObject::connect(manager.get(), &NotificationManager::activated,
                     [&](const QString &topic, const QString &action) {
                         activated.append({topic, action});
                     });
    const QList<NotificationManager::Action> accept{{QStringLiteral("accept"), QStringLiteral("Accept")}};

    awaitTask(
        manager->post(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("friend-request:r1"), accept));
    EXPECT_EQ(server.received().last().actions, QStringList()) << "the server shows no actions";

    // The next expectation holds only if the manager asks for capabilities again instead of
    // reusing the answer from the first post.
    server.setShowsActions(true);
    awaitTask(
        manager->post(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("friend-request:r1"), accept));
    // Actions go as key/label pairs: the click ("default", "Open") first, then the given actions.
    EXPECT_EQ(server.received().last().actions, (QStringList{"default", "Open", "accept", "Accept"}));
    const uint first = server.lastId();
    awaitTask(manager->post(QStringLiteral("t"), QStringLiteral("b"), QStringLiteral("history")));
    EXPECT_EQ(server.received().last().actions, (QStringList{"default", "Open"}));
    const uint second = server.lastId();
    awaitTask(manager->post(QStringLiteral("t"), QStringLiteral("b")));
    EXPECT_EQ(server.received().last().actions, QStringList()) << "nothing to open without a topic";

    // Of these four invocations, only the first two should be reported. The third notification has
    // no topic, and id 999 was never given out.
    server.invokeAction(first, QStringLiteral("accept"));
    server.invokeAction(second, QStringLiteral("default"));
    server.invokeAction(server.lastId(), QStringLiteral("default"));
    server.invokeAction(999, QStringLiteral("default"));
    // After the two expected reports, a further 100 ms gives any stray third report time to
    // arrive.
    ASSERT_TRUE(eventually([&] { return activated.size() >= 2; }, 3000));
    QTest::qWait(100);
    EXPECT_EQ(activated, (QList<QStringList>{{"friend-request:r1", "accept"}, {"history", "default"}}));
    // Closed now: a second invocation (another program's reuse of the id) reports nothing.
    server.invokeAction(first, QStringLiteral("accept"));
    QTest::qWait(200);
    EXPECT_EQ(activated.size(), 2);
}

// Without a server that answers, posting asks, waits at most the bound, sends nothing and fails
// nothing; the manager is denied.
TEST(NotificationManager, PostWithoutAnAnsweringServerReturnsAndSendsNothing) {
    const struct {
        const char *name;
        std::optional<Server::Answer> answer;
    } cases[] = {{"no server", std::nullopt}, {"a silent server", Server::Answer::never}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = startServer(c.answer, {});
        auto manager = makeManager();
        QElapsedTimer clock;
        clock.start();
        // Posting must neither throw nor exceed the bound plus slack.
        EXPECT_NO_THROW(
            awaitTask(manager->post(QStringLiteral("t"), QStringLiteral("b")), std::chrono::seconds(5)));
        EXPECT_LT(clock.elapsed(), kAnswerTimeout.count() + 1000);
        EXPECT_EQ(manager->status(), Status::denied);
        if (server) {
            // No Notify call may reach a server that never answered GetServerInformation.
            EXPECT_TRUE(server->received().isEmpty());
        }
    }
}

// A server that stops answering after it was found does not hold posting up.
TEST(NotificationManager, PostToAServerThatStoppedAnsweringReturnsAfterTheBound) {
    auto server = startServer(Server::Answer::atOnce, {});
    auto manager = makeManager();
    awaitTask(manager->refreshStatus());
    ASSERT_EQ(manager->status(), Status::authorized);
    // The server now takes calls and never answers: the manager's next check waits out the bound.
    server.reset();
    server = startServer(Server::Answer::never, {});

    QElapsedTimer clock;
    clock.start();
    awaitTask(manager->post(QStringLiteral("t"), QStringLiteral("b")), std::chrono::seconds(5));
    // 2 × 600 + 1000 = 2200 ms, which allows two waits of the bound.
    EXPECT_LT(clock.elapsed(), 2 * kAnswerTimeout.count() + 1000);
    EXPECT_EQ(manager->status(), Status::denied);
}

// Without any session bus the manager is denied and posting does nothing.
TEST(NotificationManager, NoSessionBusMeansDenied) {
    // A connection name that was never opened gives a disconnected connection, standing for a
    // missing session bus.
    auto manager = std::make_unique<NotificationManager>(
        QDBusConnection(QStringLiteral("no-such-connection")),
        [](const QString &, const QStringList &) { return false; }, kAnswerTimeout);
    awaitTask(manager->post(QStringLiteral("t"), QStringLiteral("b")), std::chrono::seconds(5));
    EXPECT_EQ(manager->status(), Status::denied);
}

// The first settings command runs; the second only when the first cannot be started.
TEST(NotificationManager, OpenSystemSettingsTriesTheDesktopsCommandsInOrder) {
    using Command = NotificationManager::Command;
    const Command gnomePage{QStringLiteral("gnome-control-center"), {QStringLiteral("notifications")}};
    const Command gnomeSettings{QStringLiteral("gnome-control-center"), {}};
    const Command kdePage{QStringLiteral("systemsettings"), {QStringLiteral("kcm_notifications")}};
    const Command kdeSettings{QStringLiteral("systemsettings"), {}};
    const Command xfcePage{QStringLiteral("xfce4-notifyd-config"), {}};
    const Command xfceSettings{QStringLiteral("xfce4-settings-manager"), {}};
    const struct {
        const char *name;
        const char *desktop;
        bool firstStarts;
        QList<Command> run;
    } cases[] = {
        {"GNOME, page opens", "GNOME", true, {gnomePage}},
        {"GNOME, page cannot be opened", "GNOME", false, {gnomePage, gnomeSettings}},
        {"a desktop list naming GNOME", "ubuntu:GNOME", true, {gnomePage}},
        {"KDE", "KDE", false, {kdePage, kdeSettings}},
        {"XFCE", "XFCE", true, {xfcePage}},
        {"no desktop named", "", false, {gnomePage, gnomeSettings}},
        {"an unknown desktop", "openbox", true, {gnomePage}},
    };
    // Saved so the loop's changes to the variable do not leak into later tests.
    const QByteArray saved = qgetenv("XDG_CURRENT_DESKTOP");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qputenv("XDG_CURRENT_DESKTOP", c.desktop);
        QList<Command> run;
        NotificationManager manager(
            QDBusConnection::sessionBus(),
            [&](const QString &program, const QStringList &arguments) {
                run.append({program, arguments});
                // Only the first command's start result follows the case; any later command fails,
                // so a third command would show up in `run` as a failed extra attempt.
                return run.size() == 1 ? c.firstStarts : false;
            },
            kAnswerTimeout);
        manager.openSystemSettings();
        // An empty or unknown desktop falls back to the GNOME commands, and "ubuntu:GNOME" is
        // treated as a list that names GNOME.
        EXPECT_EQ(run, c.run);
    }
    qputenv("XDG_CURRENT_DESKTOP", saved);
}
