#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QLockFile>
#include <QString>
#include <memory>

namespace plimzet::server {

// A private PostgreSQL 15 cluster run with Debian's binaries (/usr/lib/postgresql/15/bin):
// initdb on first use, then pg_ctl start, listening only on a Unix socket in <dataDir>/run.
// When running as root the cluster runs as the "postgres" user (initdb refuses root). One
// process at a time owns a data directory (<dataDir>/plimzet-server.lock); a second start throws.
class EmbeddedCluster {
public:
    explicit EmbeddedCluster(QString dataDir, quint16 port = 54322);
    ~EmbeddedCluster(); // stops the cluster if this object started it

    QCoro::Task<void> start(); // throws std::runtime_error with initdb/pg_ctl output
    void stop();
    QByteArray conninfo() const; // superuser connection over the socket

private:
    struct Output {
        int exitCode;
        QByteArray text;
    };
    // Runs a PostgreSQL program (as the postgres user when we are root).
    QCoro::Task<Output> runTool(const QString &program, QStringList arguments, int timeoutMs);
    void prepareDirectories();
    void writeSettings();

    QString m_dataDir;
    QString m_pgData;
    QString m_socketDir;
    quint16 m_port;
    bool m_asRoot;
    bool m_running = false;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace plimzet::server
