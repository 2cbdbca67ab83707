#pragma once

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

namespace plimzet {

// Keeps one running program per user. The running program holds an exclusive flock() on a lock
// file beside the socket ("<socket>.lock", under $XDG_RUNTIME_DIR) for as long as its process lives;
// the kernel lets it go when the process ends, however it ends. The local socket only carries a
// later start's arguments (the plimzet:// addresses it was opened with, or none) to the holder.
//
// claim() takes the lock before anything else. A start that cannot take it hands its arguments to
// the holder and waits for the answer, however slow the holder's own start is (it answers once its
// event loop runs); a holder that is quitting has stopped listening (close()), so the later start
// waits for the lock instead and becomes the next running program. Messages are one line per
// address, then an empty line; the listener acknowledges with "ok\n" after emitting received(), and
// a message is sent once, never again after a slow answer.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        Running,    // this process holds the lock and listens (or could not listen: see errorString())
        HandedOver, // the running program took the arguments
        Failed,     // the holder neither answered nor ended within the patience
    };

    // `socketPath` defaults to $XDG_RUNTIME_DIR/plimzet.socket (the temporary folder with the
    // user's id when no runtime folder is set).
    explicit InstanceChannel(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~InstanceChannel() override;

    static QString defaultSocketPath();

    Claim claim(const QStringList &arguments, std::chrono::milliseconds patience = std::chrono::seconds(20));
    // One hand-over to whoever listens on the socket: true only when it acknowledged. A socket
    // that accepts but never answers within `timeout`, or closes, counts as no instance.
    bool handOver(const QStringList &arguments,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;
    // Starts listening; false (with errorString()) when the socket cannot be made. Only the lock's
    // holder calls it, so a socket file left behind is a crashed holder's and is removed.
    bool listen();
    // Stops taking hand-overs, for a program on its way out; it keeps the lock until it ends.
    void close();
    bool isListening() const { return m_server.isListening(); }
    QString errorString() const { return m_server.errorString(); }
    const QString &socketPath() const { return m_socketPath; }
    QString lockPath() const { return m_socketPath + QStringLiteral(".lock"); }

signals:
    // A later process was started with these arguments (empty: it was started plainly, so the
    // running program should show itself).
    void received(const QStringList &arguments);

private:
    enum class Answer { Acknowledged, Closed, TimedOut };
    static Answer deliver(class QLocalSocket &socket, const QStringList &arguments,
                          const QDeadlineTimer &deadline);
    bool openLock();
    bool tryLock();
    void serve(class QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer m_server;
    int m_lockFd = -1;
};

} // namespace plimzet
