#pragma once

#include "pg/PgConnection.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// The plimzet-server a server benchmark measures: a running one described by a backend.env file
// (as the test fixture writes it), or one the bench starts itself with its own cluster in a scratch
// folder and stops when this object goes. start() throws std::runtime_error when the server does not
// answer within a minute.
class BenchBackend {
public:
    BenchBackend() = default;
    ~BenchBackend();
    BenchBackend(const BenchBackend &) = delete;
    BenchBackend &operator=(const BenchBackend &) = delete;

    // envFile empty: starts plimzet-server on 127.0.0.1:ownPort, with extraArguments.
    void start(const QString &envFile, quint16 ownPort, const QStringList &extraArguments = {});
    // Starts another plimzet-server process on 127.0.0.1:ownPort serving the database of `first`
    // (an existing engine, --db-url) and signing with its secret.
    void startBeside(const BenchBackend &first, quint16 ownPort);

    quint16 port() const { return m_port; }
    const QByteArray &conninfo() const { return m_conninfo; }
    const QByteArray &secret() const { return m_secret; }
    // The server this object started, 0 for one described by a backend.env.
    qint64 processId() const { return m_server.processId(); }

    // The anon API key, signed with this server's secret.
    QByteArray anonKey() const;
    // An access token of the authenticated user `userId`, valid for two hours.
    QByteArray accessToken(const QString &userId) const;
    // Makes `count` users with profiles (handles "<prefix>_0", "<prefix>_1", …; prefix of lowercase
    // letters and digits) and answers their ids, in no particular order.
    static QList<QByteArray> createUsers(plimzet::server::PgConnection &admin, int count,
                                         const QByteArray &prefix);

    // Runs one statement on a connection of the bench's own, to completion, on a nested event loop.
    static plimzet::server::PgResult exec(plimzet::server::PgConnection &db, QByteArray sql,
                                          QList<std::optional<QByteArray>> params = {});

private:
    void readEnv(const QString &path);
    void launch(const QStringList &arguments);

    quint16 m_port = 0;
    QByteArray m_conninfo;
    QByteArray m_secret;
    QTemporaryDir m_scratch;
    QProcess m_server;
};
