#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>

namespace plimzet {

// Keeps one running program per user. The first process listens on a local socket under
// $XDG_RUNTIME_DIR (a stale socket left by a crash is removed first); a later process hands its
// arguments (the plimzet:// addresses it was opened with, or none) to the running one and exits.
//
// handOver() answers true only when a running instance acknowledged the message; a socket that
// accepts but never answers (an instance shutting down) counts as no instance, and the caller
// then becomes the running instance itself with listen(). Messages are one line per address,
// then an empty line; the listener acknowledges with "ok\n" after emitting received().
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    // `socketPath` defaults to $XDG_RUNTIME_DIR/plimzet.socket (the temporary folder with the
    // user's id when no runtime folder is set).
    explicit InstanceChannel(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);

    static QString defaultSocketPath();

    bool handOver(const QStringList &arguments,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) const;
    // Starts listening; false (with errorString()) when the socket cannot be made.
    bool listen();
    QString errorString() const { return m_server.errorString(); }
    const QString &socketPath() const { return m_socketPath; }

signals:
    // A later process was started with these arguments (empty: it was started plainly, so the
    // running program should show itself).
    void received(const QStringList &arguments);

private:
    void serve(class QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer m_server;
};

} // namespace plimzet
