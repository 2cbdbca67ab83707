#include "CoreTestSupport.h"
#include "Eventually.h"
#include "IdentityProviderSignIn.h"
#include "TestAwait.h"
#include "TestBackend.h"
#include "TestDb.h"
#include "VisibleItems.h"
#include "backend/SupabaseClient.h"
#include "core/AppState.h"
#include "core/LoginItem.h"
#include "core/PlimzetProgram.h"
#include "platform/AutostartEntry.h"
#include "platform/UrlOpener.h"
#include "supabase/Client.h"
#include "supabase/auth/MemorySessionStorage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQuickItem>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

using namespace plimzet;

// The program under Xvfb with a window manager and a tray host (tests/ui-session), against the
// fixture's server: the tray icon, the panel, a first run through the real screens with the
// browser's part played over HTTP and the sign-in address handed over by a second plimzet process,
// and the program itself started, restarted and stopped as a person's desktop does.
namespace {

const QString binary = QStringLiteral(PLIMZET_BINARY);

class ProgramEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // The program and every plimzet this test starts talk to the fixture's server.
        qputenv("PLIMZET_SUPABASE_URL", TestBackend::url().toUtf8());
        qputenv("PLIMZET_SUPABASE_ANON_KEY", TestBackend::anonKey());
        AppState::shared().setWelcomeDelayForTesting(std::chrono::milliseconds(0));
    }
};

[[maybe_unused]] ::testing::Environment *const programEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

AppState &app() {
    return AppState::shared();
}

// The one running program of this test process, shared by the tests in order.
PlimzetProgram *program = nullptr;

QQuickWindow &panel() {
    return program->shell().panel();
}

QQuickItem *find(const QString &objectName) {
    return findVisibleItem(panel().contentItem(),
                           [&](QQuickItem *item) { return item->objectName() == objectName; });
}

bool waitFor(const QString &objectName, int timeoutMs = 20000) {
    return eventually([&] { return find(objectName) != nullptr; }, timeoutMs);
}

void click(const QString &objectName) {
    QQuickItem *item = find(objectName);
    ASSERT_NE(item, nullptr) << objectName.toStdString() << " is not on screen";
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&panel(), Qt::LeftButton, {}, centre.toPoint());
}

void typeInto(const QString &objectName, const QString &text) {
    QQuickItem *field = find(objectName);
    ASSERT_NE(field, nullptr) << objectName.toStdString();
    field->forceActiveFocus();
    QMetaObject::invokeMethod(field, "selectAll");
    QTest::keyClick(&panel(), Qt::Key_Backspace);
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &panel(), Qt::Key_unknown, QString(c), Qt::NoModifier);
}

QString textOf(const QString &objectName) {
    QQuickItem *item = find(objectName);
    return item ? item->property("text").toString() : QString();
}

// A real click of the X server on the tray icon.
void clickTrayIcon() {
    const QPoint centre = program->shell().trayIcon().geometry().center();
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                       QStringLiteral("click"), QStringLiteral("1")});
}

// A real key press of the X server, to the panel once it has the focus.
void pressKey(const QString &key) {
    ASSERT_TRUE(eventually([] { return panel().isActive(); })) << "the panel has no keyboard focus";
    QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), key});
}

QString focusedName() {
    QQuickItem *item = panel().activeFocusItem();
    return item ? item->objectName() : QString();
}

void waitForPhase(AppState::Phase phase) {
    ASSERT_TRUE(eventually([phase] { return app().phase() == phase; }, 30000))
        << "phase is " << int(app().phase()) << ", waited for " << int(phase);
}

// A later start of the program with these arguments; answers its exit status.
int startAgain(const QStringList &arguments) {
    QProcess later;
    later.start(binary, arguments);
    if (!later.waitForStarted())
        return -1;
    // Keeps this process's event loop turning: the running program here answers the hand-over.
    eventually([&] { return later.state() == QProcess::NotRunning; }, 20000);
    const QByteArray said = later.readAllStandardError();
    if (!said.isEmpty())
        std::fprintf(stderr, "later plimzet said: %s\n", said.constData());
    return later.exitStatus() == QProcess::NormalExit ? later.exitCode() : -1;
}

// The browser stand-in: remembers the last address the program asked to open.
struct Browser {
    Browser() {
        UrlOpener::setForTesting([this](const QUrl &url) {
            opened = url;
            return true;
        });
    }
    ~Browser() { UrlOpener::setForTesting({}); }
    std::optional<QUrl> opened;
};

// Signs in through the screens: "Continue with Google", the identity page over HTTP, and the
// plimzet:// address handed to the running program by a second plimzet process.
void signInThroughTheScreens(const TestAccount &account, bool closePanelMeanwhile) {
    Browser browser;
    program->shell().showPanel();
    ASSERT_TRUE(waitFor("googleButton"));
    click("googleButton");
    ASSERT_TRUE(eventually([&] { return browser.opened.has_value(); }));
    ASSERT_TRUE(waitFor("browserHint"));
    if (closePanelMeanwhile)
        program->shell().hidePanel();
    const QUrl address = followGooglePage(*browser.opened, account.email, account.name);
    EXPECT_EQ(startAgain({address.toString(QUrl::FullyEncoded)}), 0);
    ASSERT_TRUE(eventually(
        [] { return app().phase() == AppState::NeedsOnboarding || app().phase() == AppState::Ready; }, 30000))
        << "sign-in error: " << app().signInErrorText().toStdString();
    EXPECT_FALSE(app().awaitingCallback());
}

// Clicks an item once it is on screen, the panel has grown to hold it and it has stayed in place
// for 150 ms: the panel follows its content's height a moment later, and a menu opened in a short
// panel is first pushed up inside it, then moves down to its place as the panel grows.
void clickWhenInside(const QString &item) {
    ASSERT_TRUE(waitFor(item));
    QRectF last;
    QElapsedTimer still;
    still.start();
    ASSERT_TRUE(eventually([&] {
        QQuickItem *found = find(item);
        if (!found)
            return false;
        const QRectF place = found->mapRectToScene(found->boundingRect());
        if (place != last) {
            last = place;
            still.restart();
        }
        return panel().height() >= place.bottom() && still.elapsed() >= 150;
    }));
    click(item);
}

void chooseFromMenu(const QString &item) {
    click("menuButton");
    clickWhenInside(item);
}

TEST(Program, ShowsItsTrayIconAndOpensThePanelBesideIt) {
    program =
        new PlimzetProgram({}, QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath("plimzet.socket"));
    ASSERT_EQ(program->start(), PlimzetProgram::Start::Running);
    EXPECT_FALSE(program->shell().windowMode());
    ASSERT_TRUE(eventually([] { return program->shell().trayIcon().geometry().isValid(); }))
        << "the tray host never embedded the icon";
    EXPECT_FALSE(panel().isVisible()) << "the panel waits for a click";
    ASSERT_TRUE(eventually([] { return app().phase() != AppState::Loading; }))
        << "the session starts at launch, before the panel is opened";

    clickTrayIcon();
    ASSERT_TRUE(eventually([] { return panel().isExposed(); }));
    EXPECT_EQ(panel().width(), 320);
    const QRect icon = program->shell().trayIcon().geometry();
    const QRect area = panel().screen()->availableGeometry();
    EXPECT_GT(panel().y(), icon.bottom()) << "opens below the icon of a tray at the top";
    EXPECT_TRUE(area.contains(panel().geometry())) << "stays on the screen";
    EXPECT_TRUE(find("signInView")) << "nobody signed in yet";
    // The keyboard goes on from the first button; Escape closes the panel from its first screen.
    EXPECT_TRUE(eventually([] { return focusedName() == "googleButton"; })) << focusedName().toStdString();
    pressKey(QStringLiteral("Tab"));
    EXPECT_TRUE(eventually([] { return focusedName() == "appleButton"; })) << focusedName().toStdString();
    pressKey(QStringLiteral("Escape"));
    EXPECT_TRUE(eventually([] { return !panel().isVisible(); })) << "Escape closes the panel";

    clickTrayIcon();
    ASSERT_TRUE(eventually([] { return panel().isExposed(); }));
    EXPECT_TRUE(eventually([] { return focusedName() == "googleButton"; }))
        << "opens again on its first button";
    clickTrayIcon();
    EXPECT_TRUE(eventually([] { return !panel().isVisible(); })) << "a second click closes the panel";
}

TEST(Program, ThePanelSurvivesQuickClicksAndHidesWhenItLosesTheFocus) {
    for (int i = 0; i < 12; ++i) {
        clickTrayIcon();
        QTest::qWait(15);
    }
    QTest::qWait(400);
    const bool open = panel().isVisible();
    QTest::qWait(400);
    clickTrayIcon();
    EXPECT_TRUE(eventually([open] { return panel().isVisible() != open; }))
        << "after quick clicks the icon still toggles the panel";

    program->shell().showPanel();
    ASSERT_TRUE(eventually([] { return panel().isActive(); }));
    QWindow other;
    other.setGeometry(100, 600, 200, 100);
    other.show();
    other.requestActivate();
    EXPECT_TRUE(eventually([] { return !panel().isVisible(); })) << "another window took the focus";
}

TEST(Program, AFirstRunFromSignInToTheMainScreenAndOut) {
    ASSERT_EQ(app().phase(), AppState::SignedOut);
    program->shell().showPanel();
    ASSERT_TRUE(waitFor("signInView"));
    EXPECT_FALSE(find("browserHint"));

    // Someone already holds a handle this person will try first.
    const Peer holder(TestBackend::url(), QStringLiteral("holder"));
    const TestAccount person = TestAccount::fresh(QStringLiteral("first"));
    signInThroughTheScreens(person, true);
    waitForPhase(AppState::NeedsOnboarding);

    program->shell().showPanel();
    ASSERT_TRUE(waitFor("onboardingView"));
    EXPECT_TRUE(eventually([] { return focusedName() == "handleField"; })) << "opens in its first field";
    EXPECT_EQ(textOf("handleStatus"), "3–20 chars: a–z, 0–9, underscore.");
    typeInto("handleField", holder.account.handle);
    EXPECT_TRUE(eventually([] { return textOf("handleStatus") == "Taken"; }));
    EXPECT_FALSE(find("continueButton")->isEnabled());
    typeInto("handleField", person.handle.toUpper());
    EXPECT_EQ(textOf("handleField"), person.handle);
    EXPECT_TRUE(eventually([] { return textOf("handleStatus") == "Available ✓"; }));
    ASSERT_TRUE(find("continueButton")->isEnabled());
    click("continueButton");
    waitForPhase(AppState::Ready);
    ASSERT_TRUE(waitFor("mainView"));
    EXPECT_EQ(textOf("headerHandle"), "@" + person.handle);
    EXPECT_EQ(textOf("mainTitle"), "Friends");
    // Escape on the main screen closes the panel, which opens again on its first button.
    pressKey(QStringLiteral("Escape"));
    EXPECT_TRUE(eventually([] { return !panel().isVisible(); })) << "Escape closes the panel";
    program->shell().showPanel();
    EXPECT_TRUE(eventually([] { return focusedName() == "addButton"; })) << focusedName().toStdString();

    // Ready for the first time on this machine: the desktop starts Plimzet at login from now on,
    // until the person unticks it.
    ASSERT_TRUE(eventually([] { return QFile::exists(AutostartEntry::path()); }));
    EXPECT_EQ(AutostartEntry::program(),
              QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    chooseFromMenu("menuOpenAtLogin");
    EXPECT_TRUE(eventually([] { return !QFile::exists(AutostartEntry::path()); }))
        << "unticked, the entry goes";
    EXPECT_FALSE(LoginItem::shared().enabled());
    click("menuButton");
    ASSERT_TRUE(waitFor("menuOpenAtLogin"));
    EXPECT_FALSE(find("menuOpenAtLogin")->property("marked").toBool());
    QTest::keyClick(&panel(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([] { return !find("menuOpenAtLogin"); }));

    const bool dndBefore = app().dnd();
    click("dndButton");
    EXPECT_EQ(app().dnd(), !dndBefore);
    EXPECT_EQ(find("dndButton")->property("systemName").toString(),
              app().dnd() ? "bell.slash.fill" : "bell.fill");
    click("dndButton");
    EXPECT_EQ(app().dnd(), dndBefore);

    click("menuButton");
    ASSERT_TRUE(waitFor("menuSignOut"));
    ASSERT_TRUE(eventually([] {
        QQuickItem *item = find("menuSignOut");
        return item && panel().height() >= item->mapRectToScene(item->boundingRect()).bottom();
    }));
    click("menuSignOut");
    waitForPhase(AppState::SignedOut);
    EXPECT_TRUE(waitFor("signInView"));

    // A browser that never comes back: the wait has a way out.
    {
        Browser browser;
        click("googleButton");
        ASSERT_TRUE(waitFor("browserHint"));
        click("cancelSignIn");
        EXPECT_TRUE(eventually([] { return !find("browserHint"); }));
        EXPECT_FALSE(app().awaitingCallback());
    }

    // Back in for the tests that follow: the session is kept for the next start.
    signInThroughTheScreens(person, false);
    waitForPhase(AppState::Ready);
}

// Any web page can make the browser open a plimzet:// address. Another person's tokens in one,
// handed to the running program as the browser does (through a second plimzet), do not sign it
// into their account.
TEST(Program, AnotherPersonsTokensInAnAddressDoNotSwitchTheAccount) {
    ASSERT_EQ(app().phase(), AppState::Ready);
    const Profile before = app().profile();
    supabase::ClientOptions options;
    options.auth.storage = std::make_shared<supabase::MemorySessionStorage>();
    supabase::Client elsewhere(QUrl(TestBackend::url()), QString::fromUtf8(TestBackend::anonKey()), options);
    const TestAccount other = TestAccount::fresh(QStringLiteral("other"));
    const supabase::Session theirs =
        awaitTask(signInThroughIdentityProvider(elsewhere.auth(), other.email, other.name));
    const QString address =
        QStringLiteral(
            "plimzet://auth-callback#access_token=%1&refresh_token=%2&expires_in=3600&token_type=bearer")
            .arg(theirs.accessToken, theirs.refreshToken);
    EXPECT_EQ(startAgain({address}), 0);
    eventually([] { return false; }, 1000);
    EXPECT_EQ(app().phase(), AppState::Ready);
    EXPECT_EQ(app().profile(), before);
    EXPECT_EQ(currentUserId(), before.id);
}

// The signed-in person of the first run deletes their account from the menu: a cancel first, then
// the deletion, which lands on the sign-in screen. Signing in again with the same address makes a
// new account that starts with onboarding (done, for the tests that follow).
TEST(Program, DeletingTheAccountFromTheMenuLandsOnTheSignInScreen) {
    ASSERT_EQ(app().phase(), AppState::Ready);
    const QString oldId = app().profile().id;
    TestAccount person = TestAccount::fresh(QStringLiteral("again"));
    person.email = supabaseClient().auth().currentUser()->email.value_or(QString());
    ASSERT_FALSE(person.email.isEmpty());
    program->shell().showPanel();
    ASSERT_TRUE(waitFor("mainView"));

    chooseFromMenu("menuDeleteAccount");
    ASSERT_TRUE(waitFor("deleteQuestion"));
    EXPECT_EQ(textOf("mainTitle"), "");
    clickWhenInside("deleteCancel");
    ASSERT_TRUE(eventually([] { return !find("deleteQuestion"); }));
    EXPECT_EQ(textOf("mainTitle"), "Friends");

    chooseFromMenu("menuDeleteAccount");
    clickWhenInside("deleteConfirm");
    waitForPhase(AppState::SignedOut);
    EXPECT_TRUE(waitFor("signInView"));
    EXPECT_FALSE(supabaseClient().auth().currentSession());
    EXPECT_EQ(TestDb().scalar("select count(*) from auth.users where id = $1", {oldId.toUtf8()}), "0");

    signInThroughTheScreens(person, false);
    waitForPhase(AppState::NeedsOnboarding);
    EXPECT_NE(currentUserId().value_or(oldId), oldId);
    program->shell().showPanel();
    ASSERT_TRUE(waitFor("onboardingView"));
    typeInto("handleField", person.handle);
    EXPECT_TRUE(eventually([] { return textOf("handleStatus") == "Available ✓"; }));
    click("continueButton");
    waitForPhase(AppState::Ready);
    EXPECT_FALSE(QFile::exists(AutostartEntry::path())) << "a later onboarding overrode the person's choice";
}

TEST(Program, QuitPlimzetLeavesTheChannelAndEndsWithStatusZero) {
    ASSERT_EQ(app().phase(), AppState::Ready);
    ASSERT_TRUE(eventually([] { return app().realtimeStarted(); }));
    program->shell().showPanel();
    ASSERT_TRUE(waitFor("menuButton"));
    click("menuButton");
    ASSERT_TRUE(waitFor("menuQuit"));
    // The panel grows to hold the open menu; the click waits until it has.
    ASSERT_TRUE(eventually([] {
        QQuickItem *item = find("menuQuit");
        return item &&
               panel().contentItem()->boundingRect().contains(item->mapRectToScene(item->boundingRect())) &&
               panel().height() >= item->mapRectToScene(item->boundingRect()).bottom();
    }));
    // A click that lands while the menu is still settling is clicked again (at most three times).
    bool quitting = false;
    QObject::connect(&program->shell(), &PanelShell::quitting, [&] { quitting = true; });
    for (int tries = 0; tries < 3 && !quitting; ++tries) {
        if (find("menuQuit"))
            click("menuQuit");
        eventually([&] { return quitting; }, 3000);
    }
    ASSERT_TRUE(quitting) << "\"Quit Plimzet\" did not start the quit";
    // Bounded: a quit that never comes fails the test instead of hanging it.
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    bound.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(app().realtimeStarted());
    delete program;
    program = nullptr;
}

// A plimzet process of its own, its standard error collected.
struct RunningProgram {
    explicit RunningProgram(const QStringList &arguments = {}, const QProcessEnvironment &environment =
                                                                   QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(binary, arguments);
        process.waitForStarted();
    }
    ~RunningProgram() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    bool saysSoon(const QString &text, int timeoutMs = 30000) {
        return eventually(
            [&] {
                errors += QString::fromUtf8(process.readAllStandardError());
                return errors.contains(text);
            },
            timeoutMs);
    }
    // SIGTERM, as a desktop ending its session sends it; answers the exit status.
    int terminate() {
        process.terminate();
        if (!process.waitForFinished(10000))
            return -1;
        errors += QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    bool showsPanel(const QString &display = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        const auto xdotool = [&](const QStringList &arguments) {
            QProcess run;
            run.setProcessEnvironment(environment);
            run.start(QStringLiteral("xdotool"), arguments);
            run.waitForFinished();
            return QString::fromUtf8(run.readAllStandardOutput());
        };
        // The panel is the process's visible window 320 wide (its tray icon is a visible window too).
        const QStringList windows = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(process.processId())})
                                        .split(u'\n', Qt::SkipEmptyParts);
        for (const QString &window : windows) {
            if (xdotool({QStringLiteral("getwindowgeometry"), window})
                    .contains(QStringLiteral("Geometry: 320x")))
                return true;
        }
        return false;
    }

    QProcess process;
    QString errors;
};

TEST(Program, ARestartedProgramComesBackSignedInAndAPlainSecondStartShowsItsPanel) {
    RunningProgram restarted;
    ASSERT_TRUE(restarted.saysSoon("phase: Ready")) << restarted.errors.toStdString();
    EXPECT_FALSE(restarted.errors.contains("phase: SignedOut"));
    EXPECT_FALSE(restarted.showsPanel()) << restarted.errors.toStdString();

    EXPECT_EQ(startAgain({}), 0);
    EXPECT_TRUE(eventually([&] { return restarted.showsPanel(); })) << "the running panel was not shown";
    EXPECT_EQ(restarted.terminate(), 0) << restarted.errors.toStdString();
    EXPECT_TRUE(restarted.errors.contains("left the realtime channel")) << restarted.errors.toStdString();
}

// No connection says nothing about the stored session: the program says it is offline and keeps
// trying, rather than hanging on "Loading…" or sending the person to the sign-in screen.
TEST(Program, AnUnreachableBackendSaysOfflineInsteadOfSigningOut) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PLIMZET_SUPABASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    RunningProgram offline({}, environment);
    EXPECT_TRUE(offline.saysSoon("backend unreachable", 60000)) << offline.errors.toStdString();
    // The first retry (after 2 s) finds it unreachable again; nothing signs the person out.
    EXPECT_TRUE(eventually(
        [&] {
            offline.saysSoon(QString(), 0);
            return offline.errors.count(QStringLiteral("backend unreachable")) >= 2;
        },
        20000))
        << offline.errors.toStdString();
    EXPECT_FALSE(offline.errors.contains("phase: SignedOut")) << offline.errors.toStdString();
    EXPECT_EQ(offline.terminate(), 0);
}

// An X server of the test's own, with no window manager and no tray host.
struct BareDisplay {
    BareDisplay() {
        server.start(QStringLiteral("Xvfb"),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
        eventually([&] { return server.canReadLine(); }, 10000);
        name = QStringLiteral(":") + QString::fromUtf8(server.readLine()).trimmed();
    }
    ~BareDisplay() {
        for (QProcess *process : {&tray, &windowManager, &server}) {
            process->terminate();
            process->waitForFinished();
        }
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment out = QProcessEnvironment::systemEnvironment();
        out.insert(QStringLiteral("DISPLAY"), name);
        return out;
    }
    // The windows the tray host has embedded.
    int trayClients() const {
        QProcess tree;
        tree.setProcessEnvironment(environment());
        tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        tree.waitForFinished();
        const QString out = QString::fromUtf8(tree.readAllStandardOutput());
        const qsizetype at = out.indexOf(QStringLiteral("\"trayer\""));
        if (at < 0)
            return 0;
        const QRegularExpression children(QStringLiteral("(\\d+) child"));
        const QRegularExpressionMatch match = children.match(out, at);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    }

    // Starts openbox and waits until it manages the screen.
    bool startWindowManager() {
        windowManager.setProcessEnvironment(environment());
        windowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        return eventually([&] {
            QProcess check;
            check.setProcessEnvironment(environment());
            check.start(QStringLiteral("xprop"),
                        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
            check.waitForFinished();
            return check.readAllStandardOutput().contains("window id");
        });
    }
    // The window manager's close (Alt+F4) on the program's 320-wide window; false when it has none.
    bool closePanelWindow(qint64 pid) const {
        const auto xdotool = [&](const QStringList &arguments) {
            QProcess run;
            run.setProcessEnvironment(environment());
            run.start(QStringLiteral("xdotool"), arguments);
            run.waitForFinished();
            return QString::fromUtf8(run.readAllStandardOutput());
        };
        for (const QString &window : xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                              QStringLiteral("--pid"), QString::number(pid)})
                                         .split(u'\n', Qt::SkipEmptyParts)) {
            if (!xdotool({QStringLiteral("getwindowgeometry"), window})
                     .contains(QStringLiteral("Geometry: 320x")))
                continue;
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                     QStringLiteral("key"), QStringLiteral("alt+F4")});
            return true;
        }
        return false;
    }

    QProcess server;
    QProcess windowManager;
    QProcess tray;
    QString name;
};

// A desktop without any tray host: the panel is a window, and closing it leaves Plimzet running
// (the first time a notification says so); starting Plimzet again, as the launcher does, shows it.
TEST(Program, WithoutATrayHostClosingTheWindowKeepsItRunning) {
    BareDisplay display;
    ASSERT_FALSE(display.name.size() < 2) << "Xvfb did not start";
    ASSERT_TRUE(display.startWindowManager()) << "openbox did not start";
    QProcessEnvironment environment = display.environment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir::temp().filePath("plimzet-notray-runtime"));
    QDir().mkpath(environment.value("XDG_RUNTIME_DIR"));
    QFile::setPermissions(environment.value("XDG_RUNTIME_DIR"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The session's notification server is whichever the bus started; the test watches the calls.
    QProcess notifications;
    notifications.start(QStringLiteral("dbus-monitor"),
                        {QStringLiteral("--session"),
                         QStringLiteral("interface='org.freedesktop.Notifications',member='Notify'")});
    ASSERT_TRUE(notifications.waitForStarted());
    QString notified;
    eventually([&] { return notifications.bytesAvailable() > 0; }, 3000);
    RunningProgram alone({}, environment);
    ASSERT_TRUE(alone.saysSoon("no system tray was found")) << alone.errors.toStdString();
    ASSERT_TRUE(eventually([&] { return alone.showsPanel(display.name); }));

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(display.closePanelWindow(alone.process.processId()));
        // A window manager that has only just taken the window may not act on the key yet: the
        // close is pressed again (only while the window still shows) until the program says so.
        QElapsedTimer sinceClose;
        sinceClose.start();
        EXPECT_TRUE(eventually(
            [&] {
                alone.saysSoon(QString(), 0);
                if (alone.errors.count(QStringLiteral("running in the background")) == round)
                    return true;
                if (sinceClose.elapsed() > 3000) {
                    display.closePanelWindow(alone.process.processId());
                    sinceClose.restart();
                }
                return false;
            },
            30000))
            << alone.errors.toStdString();
        EXPECT_TRUE(eventually([&] { return !alone.showsPanel(display.name); }));
        EXPECT_EQ(alone.process.state(), QProcess::Running) << "closing the window ended the program";

        QProcess launcher;
        launcher.setProcessEnvironment(environment);
        launcher.start(binary, {});
        ASSERT_TRUE(eventually([&] { return launcher.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(launcher.exitCode(), 0);
        EXPECT_TRUE(eventually([&] { return alone.showsPanel(display.name); }))
            << "a second start did not show it";
    }
    notified += QString::fromUtf8(notifications.readAllStandardOutput());
    EXPECT_EQ(notified.count(QStringLiteral("string \"Plimzet is still running\"")), 1)
        << "the notice comes the first time only:\n"
        << notified.toStdString();
    notifications.terminate();
    notifications.waitForFinished();
    EXPECT_EQ(alone.terminate(), 0) << alone.errors.toStdString();
}

TEST(Program, WithoutATrayHostThePanelIsAWindowAndALateTrayHostGetsTheIcon) {
    BareDisplay display;
    ASSERT_FALSE(display.name.size() < 2) << "Xvfb did not start";
    QProcessEnvironment environment = display.environment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QDir::temp().filePath("plimzet-bare-runtime"));
    QDir().mkpath(environment.value("XDG_RUNTIME_DIR"));
    QFile::setPermissions(environment.value("XDG_RUNTIME_DIR"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RunningProgram alone({}, environment);
    ASSERT_TRUE(alone.saysSoon("no system tray was found")) << alone.errors.toStdString();
    EXPECT_TRUE(eventually([&] { return alone.showsPanel(display.name); }));

    display.tray.setProcessEnvironment(display.environment());
    display.tray.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"),
                                                  QStringLiteral("--widthtype"), QStringLiteral("request")});
    EXPECT_TRUE(eventually([&] { return display.trayClients() > 0; }))
        << "the tray host that came later has no icon";
    EXPECT_EQ(alone.terminate(), 0) << alone.errors.toStdString();
}

} // namespace
