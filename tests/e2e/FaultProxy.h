#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QThread>
#include <chrono>
#include <memory>
#include <vector>

class QAbstractSocket;
class QIODevice;

// A TCP proxy of the test's own between a program and a server (over TCP or a Unix socket, as
// PostgreSQL listens), which the test makes fail as networks and machines do:
// - Pass: connections are accepted and their bytes forwarded both ways (after `delay`, if set).
// - Refuse: nothing listens on the port (connection refused); open connections are cut.
// - BlackHole: connections are accepted and open ones kept, but nothing is forwarded either way,
//   as behind a dead Wi-Fi or a suspended router; what was sent meanwhile flows on once the mode
//   is Pass again, as a stalled TCP stream resumes.
// cut() aborts every open connection (both sides), as a network change does. The port stays the
// same for the proxy's life. The proxy runs on a thread of its own, so that it keeps forwarding
// while the test's thread blocks (a server's start waits for its database through it); its
// methods may be called from the thread that made it and return once the change is in force.
class FaultProxy {
public:
    enum class Mode { Pass, Refuse, BlackHole };

    // Forwards to host:port over TCP.
    FaultProxy(QHostAddress host, quint16 port);
    // Forwards to the Unix socket at `path`.
    explicit FaultProxy(QString unixPath);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    quint16 port() const { return m_port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    void setMode(Mode mode);
    void setDelay(std::chrono::milliseconds delay);
    void cut();

private:
    class Engine;

    void start();

    QThread m_thread;
    Engine *m_engine = nullptr;
    quint16 m_port = 0;
};
