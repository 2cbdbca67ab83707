/*
 * Checks that WakeWatch turns a logind PrepareForSleep(false) signal into exactly one resumed
 * signal. A private dbus-daemon is started and its address exported as the system bus address
 * before WakeWatch is built. The test then connects to that bus, claims the logind service name
 * and emits the signals itself.
 */
#include "platform/WakeWatch.h"

#include "Eventually.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QProcess>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// Pumps the event loop until done() holds or the timeout passes. done() is checked once more at
// the end, so a condition that becomes true right at the deadline still counts.
bool eventually(const std::function<bool()> &done, int timeoutMs = 5000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// A bus of the test's own standing in for the system bus, on which the test plays logind.
class FakeSystemBus {
public:
    FakeSystemBus() {
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // With --print-address the daemon writes its bus address as the first line of stdout.
        // address stays empty when the daemon fails to start or prints nothing within the wait.
        if (m_daemon.waitForStarted() && eventually([&] { return m_daemon.canReadLine(); }))
            address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // Stops the daemon and waits, so that no bus outlives the test.
    ~FakeSystemBus() {
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    QString address;

private:
    QProcess m_daemon;
};

// logind's PrepareForSleep(false) after a sleep is a wake-up; going to sleep is not.
TEST(WakeWatch, LogindsWakeUpIsReportedOnce) {
    FakeSystemBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start";
    // Read by Qt when the system bus is first used.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toUtf8());
    QDBusConnection logind = QDBusConnection::connectToBus(bus.address, QStringLiteral("logind"));
    ASSERT_TRUE(logind.isConnected());
    // Claims the logind name on the fake bus, so that the signals below come from the service the
    // watch expects.
    ASSERT_TRUE(logind.registerService(QStringLiteral("org.freedesktop.login1")));

    WakeWatch watch;
    ASSERT_TRUE(watch.watchesLogind());
    int resumed = 0;
    QObject::connect(&watch, &WakeWatch::resumed, [&] { ++resumed; });
    // Sends going-to-sleep, then waking. Only the second of the two should be reported.
    for (const bool sleeping : {true, false}) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                                         QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        ASSERT_TRUE(logind.send(signal));
    }
    EXPECT_TRUE(eventually([&] { return resumed > 0; }));
    // Keeps the loop running 300 ms longer so that a late duplicate report would be counted before
    // the check below.
    eventually([] { return false; }, 300);
    EXPECT_EQ(resumed, 1);
}

} // namespace
