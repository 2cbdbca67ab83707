#include "platform/InstanceChannel.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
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

QString InstanceChannel::defaultSocketPath() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("plimzet.socket"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("plimzet-%1.socket").arg(getuid()));
}

bool InstanceChannel::handOver(const QStringList &arguments, std::chrono::milliseconds timeout) const {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(int(timeout.count())))
        return false;
    QByteArray message;
    for (const QString &argument : arguments) {
        // An address never holds a raw line break; an argument that does is not one.
        if (!argument.contains(u'\n'))
            message += argument.toUtf8() + '\n';
    }
    message += '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(int(timeout.count())))
        return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(int(timeout.count())))
            return false;
    }
    return socket.readLine() == "ok\n";
}

bool InstanceChannel::listen() {
    // Only one process gets here at a time in practice; a socket file nobody answers on is what
    // a crashed instance left behind.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(m_socketPath);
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
