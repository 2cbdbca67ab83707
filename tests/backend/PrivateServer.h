#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// A plimzet-server of the test's own on the fixture's database, with the fixture's secret, so
// that a test can stop and restart it (or give it other options) without disturbing the shared
// server. It listens on a free port chosen once, and keeps it across restarts.
class PrivateServer {
public:
    explicit PrivateServer(QStringList extraArguments = {});
    ~PrivateServer();
    PrivateServer(const PrivateServer &) = delete;
    PrivateServer &operator=(const PrivateServer &) = delete;

    // Starts the server and waits until it answers /health; throws std::runtime_error otherwise.
    void start();
    // Stops it (SIGTERM, then SIGKILL after 10 s).
    void stop();

    QString url() const;

private:
    QStringList m_extraArguments;
    quint16 m_port;
    QProcess m_process;
};
