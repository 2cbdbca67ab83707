#include "loop/EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using plimzet::server::EpollEventDispatcher;

namespace {

// Turns the loop until `done` holds or five seconds pass.
bool turnUntil(const std::function<bool()> &done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// A connected pair of local stream sockets, closed at the end of the test.
struct SocketPair {
    int fds[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void send() const { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
};

} // namespace

TEST(EpollEventDispatcherTest, IsTheLoopTheServerRunsOn) {
    EXPECT_NE(qobject_cast<EpollEventDispatcher *>(QAbstractEventDispatcher::instance()), nullptr);
}

TEST(EpollEventDispatcherTest, TcpTrafficFlowsBothWaysAndACloseIsSeen) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    ASSERT_TRUE(turnUntil([&] { return server.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());

    // Larger than the socket buffers: the writer has to wait for write readiness on the way.
    const QByteArray payload(4 * 1024 * 1024, 'p');
    QByteArray received;
    QObject::connect(accepted.get(), &QTcpSocket::readyRead, [&] { received += accepted->readAll(); });
    client.write(payload);
    ASSERT_TRUE(turnUntil([&] { return received.size() == payload.size(); }));
    EXPECT_EQ(received, payload);

    accepted->write("back");
    ASSERT_TRUE(turnUntil([&] { return client.bytesAvailable() == 4; }));
    EXPECT_EQ(client.readAll(), "back");

    bool disconnected = false;
    QObject::connect(accepted.get(), &QTcpSocket::disconnected, [&] { disconnected = true; });
    client.close();
    EXPECT_TRUE(turnUntil([&] { return disconnected; }));
}

TEST(EpollEventDispatcherTest, SocketNotifiersAreLevelTriggeredAndObeyEarlierActivations) {
    SocketPair unread, first, second;
    // Data left unread is reported again on every turn.
    QSocketNotifier stubborn(unread.fds[0], QSocketNotifier::Read);
    int stubbornActivations = 0;
    QObject::connect(&stubborn, &QSocketNotifier::activated, [&] { ++stubbornActivations; });
    unread.send();
    EXPECT_TRUE(turnUntil([&] { return stubbornActivations >= 3; }));
    stubborn.setEnabled(false);
    const int whenDisabled = stubbornActivations;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(stubbornActivations, whenDisabled);

    // Both descriptors are ready in the same turn; whichever is activated first deletes the other,
    // which then must not be activated.
    auto *a = new QSocketNotifier(first.fds[0], QSocketNotifier::Read);
    auto *b = new QSocketNotifier(second.fds[0], QSocketNotifier::Read);
    QPointer<QSocketNotifier> guardA(a), guardB(b);
    int activations = 0;
    QObject::connect(a, &QSocketNotifier::activated, [&] {
        ++activations;
        char byte;
        EXPECT_EQ(::read(first.fds[0], &byte, 1), 1);
        delete guardB.data();
    });
    QObject::connect(b, &QSocketNotifier::activated, [&] {
        ++activations;
        char byte;
        EXPECT_EQ(::read(second.fds[0], &byte, 1), 1);
        delete guardA.data();
    });
    first.send();
    second.send();
    ASSERT_TRUE(turnUntil([&] { return activations > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(activations, 1);
    EXPECT_NE(guardA.isNull(), guardB.isNull());
    delete guardA.data();
    delete guardB.data();
}

TEST(EpollEventDispatcherTest, TimersFireOnTimeAndStopWhenTold) {
    QElapsedTimer clock;
    clock.start();
    qint64 singleShotAt = -1;
    QTimer::singleShot(30, [&] { singleShotAt = clock.elapsed(); });

    QTimer repeating;
    repeating.setTimerType(Qt::PreciseTimer);
    int ticks = 0;
    QObject::connect(&repeating, &QTimer::timeout, [&] {
        if (++ticks == 5)
            repeating.stop(); // from inside its own handler
    });
    repeating.start(10);
    EXPECT_GE(QAbstractEventDispatcher::instance()->remainingTime(repeating.timerId()), 0);

    ASSERT_TRUE(turnUntil([&] { return singleShotAt >= 0 && ticks == 5; }));
    EXPECT_GE(singleShotAt, 30);
    EXPECT_LT(singleShotAt, 1000);
    EXPECT_EQ(QAbstractEventDispatcher::instance()->remainingTime(repeating.timerId()), -1);
    bool waited = false;
    QTimer::singleShot(100, [&] { waited = true; });
    ASSERT_TRUE(turnUntil([&] { return waited; }));
    EXPECT_EQ(ticks, 5);
}

TEST(EpollEventDispatcherTest, ATimerIsNeverFiredInsideItsOwnHandler) {
    QTimer timer;
    int depth = 0, deepest = 0, fired = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++fired;
        deepest = std::max(deepest, ++depth);
        if (fired == 1) {
            // A nested loop that outlasts several of the timer's intervals.
            QEventLoop nested;
            QTimer::singleShot(60, &nested, &QEventLoop::quit);
            nested.exec();
        }
        --depth;
    });
    timer.start(10);
    ASSERT_TRUE(turnUntil([&] { return fired >= 3; }));
    timer.stop();
    EXPECT_EQ(deepest, 1);
}

TEST(EpollEventDispatcherTest, ObjectsGoneTakeTheirTimersWithThem) {
    auto *owner = new QObject;
    QTimer::singleShot(20, owner, [] { ADD_FAILURE() << "the timer of a deleted object fired"; });
    auto *timer = new QTimer(owner);
    timer->start(1000);
    const auto registered = QAbstractEventDispatcher::instance()->registeredTimers(timer);
    ASSERT_EQ(registered.size(), 1);
    EXPECT_EQ(registered.front().interval, 1000);
    delete owner;
    bool later = false;
    QTimer::singleShot(60, [&] { later = true; });
    EXPECT_TRUE(turnUntil([&] { return later; }));
}

TEST(EpollEventDispatcherTest, OtherThreadsWakeAWaitingLoop) {
    // Nothing else is due: only the other thread's posted call or quit can end the waits.
    bool called = false;
    QObject receiver;
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QMetaObject::invokeMethod(
            &receiver, [&] { called = true; }, Qt::QueuedConnection);
    });
    QElapsedTimer clock;
    clock.start();
    while (!called && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    poster.join();
    EXPECT_TRUE(called);

    QEventLoop loop;
    std::thread quitter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.quit(); // thread-safe: interrupts the waiting dispatcher
    });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    failsafe.start(5000);
    EXPECT_EQ(loop.exec(), 0);
    quitter.join();
}

TEST(EpollEventDispatcherTest, DeferredDeletesHappenWhenControlIsBackInTheLoop) {
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();
    EXPECT_FALSE(doomed.isNull());
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(doomed.isNull());
}
