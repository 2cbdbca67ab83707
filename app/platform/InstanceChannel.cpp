#include "platform/InstanceChannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace plimzet {

namespace {

// A message larger than this is not a list of addresses; the sender is dropped.
constexpr qint64 maxMessageBytes = 64 * 1024;

} // namespace

InstanceChannel::InstanceChannel(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath)) {
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

InstanceChannel::~InstanceChannel() {
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString InstanceChannel::defaultSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("plimzet.socket"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("plimzet-%1.socket").arg(getuid()));
}

bool InstanceChannel::openLock() {
    // Close-on-exec: a browser started from this program must not inherit the lock and keep it
    // after the program has ended.
    if (m_lockFd < 0)
        m_lockFd = ::open(QFile::encodeName(lockPath()).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return m_lockFd >= 0;
}

bool InstanceChannel::tryLock() {
    return openLock() && ::flock(m_lockFd, LOCK_EX | LOCK_NB) == 0;
}

InstanceChannel::Claim InstanceChannel::claim(const QStringList &arguments,
                                              std::chrono::milliseconds patience) {
    const QDeadlineTimer deadline(patience);
    if (!openLock()) {
        // Without a lock file (an unwritable runtime folder) the socket alone decides, as best it can.
        qWarning("plimzet: cannot open %s; the single-instance check relies on the socket alone",
                 qPrintable(lockPath()));
        if (handOver(arguments))
            return Claim::HandedOver;
        listen();
        return Claim::Running;
    }
    for (;;) {
        if (tryLock()) {
            listen();
            return Claim::Running;
        }
        // The holder is starting (it answers once its event loop runs), running, or quitting (it
        // no longer listens, and the lock comes free when it has ended).
        QLocalSocket socket;
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(200)) {
            switch (deliver(socket, arguments, deadline)) {
            case Answer::Acknowledged:
                return Claim::HandedOver;
            case Answer::Closed:
                break; // it went away unanswered: it is quitting
            case Answer::TimedOut:
                // Sent once and never answered: sending again could hand the addresses over twice.
                return Claim::Failed;
            }
        }
        if (deadline.hasExpired())
            return Claim::Failed;
        QThread::msleep(50);
    }
}

InstanceChannel::Answer InstanceChannel::deliver(QLocalSocket &socket, const QStringList &arguments,
                                                 const QDeadlineTimer &deadline) {
    QByteArray message;
    for (const QString &argument : arguments) {
        // An address never holds a raw line break; an argument that does is not one.
        if (!argument.contains(u'\n'))
            message += argument.toUtf8() + '\n';
    }
    message += '\n';
    socket.write(message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 0))))
            return socket.state() == QLocalSocket::ConnectedState ? Answer::TimedOut : Answer::Closed;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 0))))
            return socket.state() == QLocalSocket::ConnectedState ? Answer::TimedOut : Answer::Closed;
    }
    return socket.readLine() == "ok\n" ? Answer::Acknowledged : Answer::Closed;
}

bool InstanceChannel::handOver(const QStringList &arguments, std::chrono::milliseconds timeout) const {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    return deliver(socket, arguments, QDeadlineTimer(timeout)) == Answer::Acknowledged;
}

bool InstanceChannel::listen() {
    // Only the lock's holder gets here: a socket file nobody answers on is a crashed holder's.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(m_socketPath);
}

void InstanceChannel::close() {
    m_server.close();
}

void InstanceChannel::serve(QLocalSocket *socket) {
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->bytesAvailable() > maxMessageBytes) {
            socket->abort();
            return;
        }
        const QByteArray buffered = socket->peek(socket->bytesAvailable());
        if (!buffered.endsWith("\n\n") && buffered != "\n")
            return;
        socket->readAll();
        QStringList arguments;
        for (const QByteArray &line : buffered.split('\n')) {
            if (!line.isEmpty())
                arguments.append(QString::fromUtf8(line));
        }
        QPointer<QLocalSocket> guard(socket);
        emit received(arguments);
        if (guard) {
            guard->write("ok\n");
            guard->flush();
        }
    });
}

} // namespace plimzet
