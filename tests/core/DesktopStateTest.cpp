/*
 * Checks MotionSetting, MotionChoice and ScreenSaverWatch against D-Bus services that the file
 * serves itself. FakePortal answers the settings portal's Read and emits SettingChanged on
 * request. FakeScreenSaver answers GetActive and emits ActiveChanged. FakeLoginSession starts a
 * private dbus-daemon and exports a LockedHint property announced through PropertiesChanged. Each
 * fake registers its object and service on a named connection in its constructor and drops them in
 * its destructor, and every test asserts its registered flag before relying on it. Because answers
 * arrive asynchronously over the bus, results are awaited with QSignalSpy::wait, eventually or
 * fixed waits.
 */
#include "Eventually.h"
#include "core/MotionChoice.h"
#include "platform/MotionSetting.h"
#include "platform/ScreenSaverWatch.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QHash>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

// Runs on a session bus of its own: the only settings portal and screensaver on it are the
// tests' own, each on a connection of its own so that every call travels through the bus.

using namespace plimzet;

namespace {

// Serves Read as the first portal version does (the value in a second variant) and sends
// SettingChanged when told.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Values are keyed as 'namespace/key', which is the form Read builds for its lookup.
    explicit FakePortal(QHash<QString, QVariant> values)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal"))),
          m_values(std::move(values)) {
        m_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                             QDBusConnection::ExportAllSlots);
        // registered is false if the portal name could not be taken on the bus, and each test
        // asserts it first.
        registered = m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    ~FakePortal() override {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        // Releasing the name and the connection lets the next loop iteration register a new portal
        // under the same names.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }

    void change(const QString &nameSpace, const QString &key, const QVariant &value) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // The value is wrapped once in a variant, matching the signal's variant argument.
        signal << nameSpace << key << QVariant::fromValue(QDBusVariant(value));
        m_bus.send(signal);
    }

    bool registered = false;

public slots:
    // An unknown key is refused with the portal's NotFound error; the empty value returned is not
    // used as the reply.
    QDBusVariant Read(const QString &nameSpace, const QString &key) {
        const auto found = m_values.constFind(nameSpace + QLatin1Char('/') + key);
        if (found == m_values.constEnd()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                           QStringLiteral("no such key"));
            return {};
        }
        // Double-wrapped: the outer variant is the reply and the inner one carries the value.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*found)));
    }

private:
    QDBusConnection m_bus;
    QHash<QString, QVariant> m_values;
};

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    explicit FakeScreenSaver(bool active)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-saver"))),
          m_active(active) {
        m_bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), this,
                             QDBusConnection::ExportAllSlots);
        registered = m_bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
    }
    ~FakeScreenSaver() override {
        m_bus.unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-saver"));
    }

    void set(bool active) {
        // The state is updated before the signal goes out, so a GetActive made after ActiveChanged
        // sees the new value.
        m_active = active;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                         QStringLiteral("org.freedesktop.ScreenSaver"),
                                                         QStringLiteral("ActiveChanged"));
        signal << active;
        m_bus.send(signal);
    }

    bool registered = false;
    int asked = 0;

public slots:
    bool GetActive() {
        ++asked;
        return m_active;
    }

private:
    QDBusConnection m_bus;
    bool m_active;
};

// logind's login session on a bus of the test's own standing in for the system bus: its
// LockedHint, read through the standard properties interface and announced by PropertiesChanged.
class FakeLoginSession : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)
public:
    explicit FakeLoginSession(bool locked) : m_locked(locked) {
        // --print-address makes the daemon write its bus address as a line of output, which is
        // read once a line is available, within 5 s.
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // If the daemon fails to start or prints nothing, the constructor returns early with
        // registered false and address empty.
        if (!m_daemon.waitForStarted() || !eventually([&] { return m_daemon.canReadLine(); }, 5000))
            return;
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        m_bus = QDBusConnection::connectToBus(address, QStringLiteral("fake-logind"));
        // ExportAllProperties makes LockedHint readable through the standard properties interface,
        // the only way this session exposes its state.
        m_bus.registerObject(QStringLiteral("/org/freedesktop/login1/session/auto"), this,
                             QDBusConnection::ExportAllProperties);
        registered = m_bus.registerService(QStringLiteral("org.freedesktop.login1"));
    }
    ~FakeLoginSession() override {
        // Closes both the service connection and the client connection made by client() before the
        // daemon is stopped.
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-system"));
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    bool lockedHint() const { return m_locked; }
    void set(bool locked) {
        m_locked = locked;
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/login1/session/auto"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        // PropertiesChanged carries the interface name, the changed properties and the invalidated
        // names. Here only LockedHint changes and nothing is invalidated.
        signal << QStringLiteral("org.freedesktop.login1.Session") << QVariantMap{{"LockedHint", locked}}
               << QStringList();
        m_bus.send(signal);
    }
    QDBusConnection client() const {
        // Every call uses the same connection name, so repeated calls share one connection to the
        // private bus.
        return QDBusConnection::connectToBus(address, QStringLiteral("fake-system"));
    }

    QString address;
    bool registered = false;

private:
    QProcess m_daemon;
    // Starts as a named but unconnected connection, and stays so if the daemon never came up.
    QDBusConnection m_bus{QStringLiteral("unset")};
    bool m_locked;
};

QDBusConnection noBus() {
    // A connection under a name that was never opened is not connected, which gives a watcher no
    // login-session source.
    return QDBusConnection(QStringLiteral("no-such-connection"));
}

// The first key is a boolean for animations being enabled. The factor key is a duration
// multiplier, where 0 counts as animations off.
const QString gnome = QStringLiteral("org.gnome.desktop.interface");
const QString animations = QStringLiteral("enable-animations");
const QString kde = QStringLiteral("org.kde.kdeglobals.KDE");
const QString factor = QStringLiteral("AnimationDurationFactor");

TEST(MotionSetting, ReducedWhenEitherDesktopTurnsAnimationsOff) {
    // Only false for the boolean key, or exactly 0 for the factor, counts as reduced. A missing
    // key, a slower factor such as 2.5, or a value of another type such as the string "false"
    // leaves full motion.
    const struct {
        const char *name;
        QHash<QString, QVariant> values;
        bool reduced;
    } cases[] = {
        {"GNOME with animations", {{gnome + "/" + animations, true}}, false},
        {"GNOME without animations", {{gnome + "/" + animations, false}}, true},
        {"KDE at normal speed", {{kde + "/" + factor, 1.0}}, false},
        {"KDE with animations off", {{kde + "/" + factor, 0.0}}, true},
        {"KDE slowed down", {{kde + "/" + factor, 2.5}}, false},
        {"a portal that knows neither key", {}, false},
        {"a value of the wrong type", {{gnome + "/" + animations, QStringLiteral("false")}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new portal for each case, destroyed at the end of the iteration so that the next case
        // can take the service name.
        FakePortal portal(c.values);
        ASSERT_TRUE(portal.registered);
        MotionSetting setting;
        EXPECT_TRUE(setting.watching());
        QSignalSpy changes(&setting, &MotionSetting::reducedChanged);
        // reduced starts false, so only a reducing case emits reducedChanged, and it must do so
        // exactly once.
        if (c.reduced) {
            ASSERT_TRUE(changes.wait(3000));
            EXPECT_EQ(changes.count(), 1);
        } else {
            // Both reads answered (or refused) well within this; a change would have come by now.
            QTest::qWait(300);
            EXPECT_EQ(changes.count(), 0);
        }
        EXPECT_EQ(setting.reduced(), c.reduced);
    }
}

TEST(MotionSetting, FollowsChangesWhileRunning) {
    FakePortal portal({{gnome + "/" + animations, true}});
    ASSERT_TRUE(portal.registered);
    MotionSetting setting;
    QSignalSpy changes(&setting, &MotionSetting::reducedChanged);
    // Gives the initial reads time to finish, so the later signals are the only source of changes.
    QTest::qWait(200);

    portal.change(gnome, animations, false);
    ASSERT_TRUE(changes.wait(3000));
    EXPECT_TRUE(setting.reduced());
    // Other settings change nothing.
    portal.change(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("font-name"),
                  QStringLiteral("x"));
    portal.change(gnome, animations, true);
    ASSERT_TRUE(changes.wait(3000));
    EXPECT_FALSE(setting.reduced());
    // Either desktop's key is enough.
    portal.change(kde, factor, 0.0);
    ASSERT_TRUE(changes.wait(3000));
    EXPECT_TRUE(setting.reduced());
    // Three changes: animations off, on again, then factor 0. The font-name signal added none.
    EXPECT_EQ(changes.count(), 3);
}

TEST(MotionSetting, NoPortalMeansFullMotion) {
    MotionSetting setting;
    QSignalSpy changes(&setting, &MotionSetting::reducedChanged);
    QTest::qWait(300);
    EXPECT_FALSE(setting.reduced());
    EXPECT_EQ(changes.count(), 0);
}

// The person's choice over the desktop's setting, kept across runs; every change of the outcome
// reaches the overlays once.
TEST(MotionChoice, ChoiceOverridesTheDesktopAndIsKept) {
    QTemporaryDir home;
    // A scratch config home and organization name keep QSettings writes out of the user's own
    // settings.
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    QCoreApplication::setOrganizationName(QStringLiteral("plimzet-test"));
    FakePortal portal({{gnome + "/" + animations, true}});
    ASSERT_TRUE(portal.registered);

    QList<bool> applied;
    auto choice = std::make_unique<MotionChoice>(std::make_unique<MotionSetting>(),
                                                 [&applied](bool calm) { applied.append(calm); });
    EXPECT_EQ(choice->choice(), QStringLiteral("system"));
    EXPECT_EQ(applied, QList<bool>{false}) << "the start applies the outcome once";

    // Each step sets the desktop state and then the choice, and expects an outcome. 'system'
    // follows the desktop, 'full' and 'calm' override it, and an unknown value such as 'sideways'
    // behaves as 'system'.
    const struct {
        const char *choice;
        bool desktopReduces;
        bool calm;
    } steps[] = {
        {"system", true, true}, {"full", true, false},    {"calm", true, true},
        {"calm", false, true},  {"system", false, false}, {"sideways", true, true},
    };
    bool desktopReduces = false;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.choice);
        // The portal is changed only when the desktop state differs from the last step, and
        // MotionSetting is then given time to see the change.
        if (step.desktopReduces != desktopReduces) {
            desktopReduces = step.desktopReduces;
            // The portal key means animations are enabled, so a reducing desktop sends its
            // negation.
            portal.change(gnome, animations, !desktopReduces);
            QTest::qWait(300);
        }
        choice->setChoice(QString::fromLatin1(step.choice));
        EXPECT_TRUE(eventually([&] { return choice->calm() == step.calm; }, 3000));
        // The last applied outcome must match each step. A repeated outcome is not applied again,
        // which the full list below checks.
        EXPECT_EQ(applied.last(), step.calm);
    }
    EXPECT_EQ(choice->choice(), QStringLiteral("system")) << "an unknown choice follows the desktop";
    // Each change once: start, reduced, full, calm, (calm kept), system, reduced again.
    EXPECT_EQ(applied, (QList<bool>{false, true, false, true, false, true}));

    choice->setChoice(QStringLiteral("full"));
    // The first MotionChoice is destroyed before another is made, so the kept choice must come
    // from QSettings.
    choice.reset();
    applied.clear();
    MotionChoice again(std::make_unique<MotionSetting>(), [&applied](bool calm) { applied.append(calm); });
    EXPECT_EQ(again.choice(), QStringLiteral("full"));
    EXPECT_EQ(QSettings().value(QStringLiteral("plimzet.motion")).toString(), QStringLiteral("full"));
    QTest::qWait(300);
    // With 'full' kept, only the start outcome, false, is applied, even though the portal still
    // reports reduced motion from the 'sideways' step.
    EXPECT_EQ(applied, QList<bool>{false}) << "a desktop that reduces motion does not override the choice";
}

TEST(ScreenSaverWatch, ReadsTheStateThenFollowsIt) {
    {
        FakeScreenSaver saver(true);
        ASSERT_TRUE(saver.registered);
        // noBus() leaves the watcher without a login-session source, so only the screensaver
        // decides.
        ScreenSaverWatch watch(QDBusConnection::sessionBus(), noBus());
        QSignalSpy changes(&watch, &ScreenSaverWatch::activeChanged);
        // The initial GetActive answer of true must on its own emit activeChanged.
        ASSERT_TRUE(changes.wait(3000)) << "a screen locked at start counts";
        EXPECT_TRUE(watch.active());
        saver.set(false);
        ASSERT_TRUE(changes.wait(3000));
        EXPECT_FALSE(watch.active());
        saver.set(true);
        ASSERT_TRUE(changes.wait(3000));
        EXPECT_TRUE(watch.active());
    }
    // No screensaver on the bus: the screen is in use.
    ScreenSaverWatch watch(QDBusConnection::sessionBus(), noBus());
    QTest::qWait(200);
    EXPECT_FALSE(watch.active());
}

// A session locked as logind says it counts, with or without a screensaver service; either source
// keeps the screen locked while the other says it is free.
TEST(ScreenSaverWatch, LogindsLockedHintCountsToo) {
    FakeLoginSession session(true);
    ASSERT_TRUE(session.registered) << "dbus-daemon did not start";
    FakeScreenSaver saver(false);
    ASSERT_TRUE(saver.registered);
    // session.client() connects to the private daemon, which the watcher uses as its second bus.
    ScreenSaverWatch watch(QDBusConnection::sessionBus(), session.client());
    QSignalSpy changes(&watch, &ScreenSaverWatch::activeChanged);
    // A locked hint of true at start makes the watch active, even though the screensaver reports
    // false.
    ASSERT_TRUE(changes.wait(3000));
    EXPECT_TRUE(watch.active());

    saver.set(true);
    session.set(false);
    // Active must hold while the lock passes from logind to the screensaver.
    QTest::qWait(300);
    EXPECT_TRUE(watch.active()) << "the screensaver still runs";
    saver.set(false);
    // Only when both sources say free does the watch become inactive.
    ASSERT_TRUE(eventually([&] { return !watch.active(); }, 3000));
    session.set(true);
    // One source locking again is enough to make the watch active.
    ASSERT_TRUE(eventually([&] { return watch.active(); }, 3000));
}

} // namespace

#include "DesktopStateTest.moc"
