#include "platform/InstanceChannel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Runs the probe program (a stand-in for the app's start) and reads its output.
class Probe {
public:
    explicit Probe(const QStringList &arguments, int startMs = 0) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PLIMZET_PROBE_START_MS"), QString::number(startMs));
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(PLIMZET_INSTANCE_PROBE), arguments);
    }
    ~Probe() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits until the probe printed a line starting with `prefix`, and returns that line.
    QString waitForLine(const QString &prefix, int timeoutMs = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(prefix))
                    return line;
            }
            if (!m_process.waitForReadyRead(100) && m_process.state() == QProcess::NotRunning)
                break;
        }
        return {};
    }
    int waitForExit() {
        // Already over when a wait for output saw it end.
        if (m_process.state() != QProcess::NotRunning) {
            EXPECT_TRUE(m_process.waitForFinished(10000));
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

class InstanceChannelTest : public ::testing::Test {
protected:
    QString socketPath() const { return QDir(m_dir.path()).filePath(QStringLiteral("plimzet.socket")); }
    QTemporaryDir m_dir;
};

TEST_F(InstanceChannelTest, ASecondProcessHandsItsAddressesToTheFirstAndExitsZero) {
    Probe first({socketPath()});
    ASSERT_EQ(first.waitForLine(QStringLiteral("listening")), QStringLiteral("listening"));

    Probe second({socketPath(), QStringLiteral("plimzet://auth-callback?code=abc"),
                  QStringLiteral("plimzet://x?y=%0A")});
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_EQ(first.waitForLine(QStringLiteral("received:")),
              QStringLiteral("received:plimzet://auth-callback?code=abc plimzet://x?y=%0A"));

    Probe plain({socketPath()});
    EXPECT_EQ(plain.waitForExit(), 0);
    EXPECT_EQ(first.waitForLine(QStringLiteral("received")), QStringLiteral("received:"));
}

TEST_F(InstanceChannelTest, ASocketLeftByACrashedInstanceIsTakenOver) {
    {
        Probe crashed({socketPath()});
        ASSERT_EQ(crashed.waitForLine(QStringLiteral("listening")), QStringLiteral("listening"));
        crashed.process().kill();
        crashed.process().waitForFinished(5000);
    }
    ASSERT_TRUE(QFile::exists(socketPath()));
    Probe next({socketPath(), QStringLiteral("plimzet://auth-callback?code=1")});
    EXPECT_EQ(next.waitForLine(QStringLiteral("listening")), QStringLiteral("listening"));
    EXPECT_EQ(next.waitForLine(QStringLiteral("own:")),
              QStringLiteral("own: plimzet://auth-callback?code=1"));
}

// The running program answers only once its start is over (here 3.5 s, longer than any single
// wait): a second start meanwhile waits for it rather than running beside it.
TEST_F(InstanceChannelTest, AStartDuringTheFirstsSlowStartHandsOverInsteadOfRunningToo) {
    Probe first({socketPath()}, 3500);
    ASSERT_EQ(first.waitForLine(QStringLiteral("listening")), QStringLiteral("listening"));
    Probe second({socketPath(), QStringLiteral("plimzet://auth-callback?code=slow")});
    EXPECT_EQ(second.waitForLine(QStringLiteral("listening"), 6000), QString()) << "two instances run";
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_EQ(first.waitForLine(QStringLiteral("received:")),
              QStringLiteral("received:plimzet://auth-callback?code=slow"));
}

// "Quit" and a quick start again: the program on its way out takes no hand-over, and the new start
// runs as soon as it has ended.
TEST_F(InstanceChannelTest, AStartRightAfterQuitRunsANewInstance) {
    Probe first({socketPath()});
    ASSERT_EQ(first.waitForLine(QStringLiteral("listening")), QStringLiteral("listening"));
    Probe quit({socketPath(), QStringLiteral("quit")});
    EXPECT_EQ(quit.waitForExit(), 0);
    ASSERT_EQ(first.waitForLine(QStringLiteral("quitting")), QStringLiteral("quitting"));

    Probe next({socketPath(), QStringLiteral("plimzet://auth-callback?code=next")});
    EXPECT_EQ(next.waitForLine(QStringLiteral("listening")), QStringLiteral("listening"));
    EXPECT_EQ(next.waitForLine(QStringLiteral("own:")),
              QStringLiteral("own: plimzet://auth-callback?code=next"));
    EXPECT_EQ(first.waitForExit(), 0);
    EXPECT_FALSE(QString::fromUtf8(first.process().readAll()).contains(QStringLiteral("code=next")));
}

// A lock file that cannot be opened (here a folder in its place) does not keep the program from
// starting: the socket alone decides, as it did before there was a lock.
TEST_F(InstanceChannelTest, WithoutALockFileTheSocketAloneDecides) {
    ASSERT_TRUE(QDir().mkpath(socketPath() + QStringLiteral(".lock")));
    Probe first({socketPath()});
    ASSERT_EQ(first.waitForLine(QStringLiteral("listening")), QStringLiteral("listening"));
    Probe second({socketPath(), QStringLiteral("plimzet://auth-callback?code=nolock")});
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_EQ(first.waitForLine(QStringLiteral("received:")),
              QStringLiteral("received:plimzet://auth-callback?code=nolock"));
}

TEST_F(InstanceChannelTest, AnInstanceThatAcceptsButNeverAnswersCountsAsNone) {
    // An instance on its way out: the socket still accepts, nobody reads or answers.
    QLocalServer closing;
    ASSERT_TRUE(closing.listen(socketPath()));
    plimzet::InstanceChannel channel(socketPath());
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(
        channel.handOver({QStringLiteral("plimzet://auth-callback?code=1")}, std::chrono::milliseconds(300)));
    EXPECT_LT(timer.elapsed(), 5000);
    closing.close();
    EXPECT_TRUE(channel.listen());
}

TEST_F(InstanceChannelTest, AnOversizedMessageIsDroppedAndTheListenerKeepsServing) {
    plimzet::InstanceChannel listener(socketPath());
    ASSERT_TRUE(listener.listen());
    QStringList received;
    QObject::connect(&listener, &plimzet::InstanceChannel::received,
                     [&received](const QStringList &arguments) { received = arguments; });

    QLocalSocket flood;
    flood.connectToServer(socketPath());
    ASSERT_TRUE(flood.waitForConnected(2000));
    flood.write(QByteArray(200 * 1024, 'a'));
    flood.flush();
    QElapsedTimer timer;
    timer.start();
    while (flood.state() == QLocalSocket::ConnectedState && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_NE(flood.state(), QLocalSocket::ConnectedState);
    EXPECT_TRUE(received.isEmpty());

    // A well-formed hand-over from a client thread-free stand-in: write and let the loop serve it.
    QLocalSocket next;
    next.connectToServer(socketPath());
    ASSERT_TRUE(next.waitForConnected(2000));
    next.write("plimzet://auth-callback?code=2\n\n");
    next.flush();
    timer.restart();
    while (!next.canReadLine() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        next.waitForReadyRead(10);
    }
    EXPECT_EQ(next.readLine(), QByteArray("ok\n"));
    EXPECT_EQ(received, QStringList{QStringLiteral("plimzet://auth-callback?code=2")});
}

} // namespace
