#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// A plimzet-server program of the caller's own, on a database it names (--db-url; none: the
// program's own embedded cluster, under a --data-dir among the extra arguments) and signing with
// the given secret, listening on a free port of 127.0.0.1. Stopped with SIGTERM (a drain) when
// destroyed. start() throws std::runtime_error when the program does not come up. Its log (stderr,
// the access log included) goes to the caller's stderr: a pipe nobody reads would fill up and stop
// the server.
class ServerProcess {
public:
    ServerProcess(QByteArray dbConninfo, QByteArray jwtSecret, QStringList extraArguments = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    void start();
    // SIGTERM and waits for the drained program to exit; false when it had to be killed.
    bool stop();
    // SIGKILL, as a crash: nothing of the program runs after it.
    void kill();
    quint16 port() const { return m_port; }
    QByteArray anonKey() const { return m_anonKey; }
    qint64 processId() const { return m_process.processId(); }

    // A port nothing listens on right now (bound and released; good enough for a test).
    static quint16 freePort();

private:
    QByteArray m_dbConninfo;
    QByteArray m_jwtSecret;
    QStringList m_arguments;
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_anonKey;
};
