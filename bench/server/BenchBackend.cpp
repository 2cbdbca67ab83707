/*
 * Runs or locates the plimzet-server a benchmark talks to, and supplies what clients need to reach
 * it: its port, the database connection string and the secret that signs tokens. start either
 * reads those three from an env file and launches nothing, or fills them in itself and calls
 * launch. launch starts the server process and blocks until its port accepts connections.
 * startBeside reuses another instance's database and secret for a second process. The static
 * helpers exec and createUsers drive a PgConnection synchronously, and anonKey and accessToken
 * sign with the stored secret, so they are meaningful only after start or startBeside.
 */
#include "BenchBackend.h"

#include "jwt/Jwt.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <chrono>
#include <stdexcept>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace plimzet::server;

// Only a process this object launched is stopped: terminate asks it to quit, and it is then given
// up to 10 s to exit.
BenchBackend::~BenchBackend() {
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(10000);
    }
}

void BenchBackend::start(const QString &envFile, quint16 ownPort, const QStringList &extraArguments) {
    // With an env file nothing is launched, so m_server stays NotRunning, processId answers 0, and
    // the destructor leaves the described server alone.
    if (!envFile.isEmpty()) {
        readEnv(envFile);
        return;
    }
    m_port = ownPort;
    m_secret = "bench-secret-0123456789-abcdefghijklmnopqrstuvw";
    const QString data = m_scratch.path() + u"/data"_s;
    // The cluster runs as postgres when the bench runs as root: it must reach the scratch folder.
    QFile::setPermissions(m_scratch.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                QFile::ExeOther);
    // A libpq host that is a path names a Unix socket directory, so the cluster is reached through
    // <data>/run rather than over TCP.
    m_conninfo = "host=" + data.toUtf8() + "/run port=54322 user=postgres dbname=postgres";
    launch(QStringList{u"--data-dir"_s, data} + extraArguments);
}

void BenchBackend::startBeside(const BenchBackend &first, quint16 ownPort) {
    m_port = ownPort;
    m_secret = first.secret();
    m_conninfo = first.conninfo();
    launch({u"--db-url"_s, QString::fromUtf8(m_conninfo)});
}

void BenchBackend::launch(const QStringList &arguments) {
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.setStandardOutputFile(QProcess::nullDevice());
    // The server's stdout is discarded and its stderr passes through to the bench's own, so server
    // errors stay visible without flooding the report.
    m_server.start(QStringLiteral(PLIMZET_SERVER_PROGRAM),
                   arguments + QStringList{u"--listen"_s, u"127.0.0.1:%1"_s.arg(m_port), u"--jwt-secret"_s,
                                           QString::fromUtf8(m_secret)});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each probe waits up to 1 s for a connection, then 100 ms more. The loop ends when the port
    // answers. If the 60 s deadline passes or the process has exited, it throws instead.
    for (;;) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(1000))
            return;
        if (std::chrono::steady_clock::now() > deadline || m_server.state() == QProcess::NotRunning)
            throw std::runtime_error("plimzet-server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void BenchBackend::readEnv(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    // Each line is split at its first '='. Keys other than the three below, blank lines included,
    // are ignored. A later line with the same key overwrites an earlier one.
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        const QByteArray key = line.left(equals), value = line.mid(equals + 1);
        // The port is the text after the last colon of the URL, so a value ending in ":30393"
        // gives 30393. toUShort gives 0 when that text is not a number.
        if (key == "PLIMZET_TEST_URL")
            m_port = value.mid(value.lastIndexOf(':') + 1).toUShort();
        else if (key == "PLIMZET_TEST_DB")
            m_conninfo = value;
        else if (key == "PLIMZET_TEST_JWT_SECRET")
            m_secret = value;
    }
}

PgResult BenchBackend::exec(PgConnection &db, QByteArray sql, QList<std::optional<QByteArray>> params) {
    // The task is awaited on a nested event loop, so the caller blocks until the statement
    // completes.
    auto task = db.exec(PgStatement{std::move(sql), std::move(params)});
    return QCoro::waitFor(task);
}

QByteArray BenchBackend::anonKey() const {
    return Jwt::signHs256({{u"iss"_s, u"supabase-demo"_s}, {u"role"_s, u"anon"_s}, {u"exp"_s, 1983812996}},
                          m_secret);
}

// iat is now and exp is 7200 s later, so a token signed at second 1000 expires at 8200.
QByteArray BenchBackend::accessToken(const QString &userId) const {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    return Jwt::signHs256({{u"sub"_s, userId},
                           {u"role"_s, u"authenticated"_s},
                           {u"aud"_s, u"authenticated"_s},
                           {u"iat"_s, now},
                           {u"exp"_s, now + 7200}},
                          m_secret);
}

QList<QByteArray> BenchBackend::createUsers(PgConnection &admin, int count, const QByteArray &prefix) {
    // One statement inserts the users <prefix>-<g>@example.test for g from 0 to count-1, plus a
    // profile for each. The handle is the prefix, '_' and the part after '-' of the mail's local
    // part: prefix "cap" and g = 3 give local part "cap-3" and handle "cap_3". A count of 0
    // inserts nothing and returns an empty list.
    const PgResult rows = exec(admin,
                               "with u as (insert into auth.users (aud, role, email) "
                               "  select 'authenticated', 'authenticated', $2 || '-' || g || '@example.test' "
                               "  from generate_series(0, $1::int - 1) g returning id, email) "
                               "insert into public.profiles (id, handle, display_name) "
                               "  select id, $2 || '_' || split_part(split_part(email, '@', 1), '-', 2), "
                               "  'Bench ' || split_part(email, '@', 1) from u returning id",
                               {QByteArray::number(count), prefix});
    QList<QByteArray> ids;
    for (int row = 0; row < rows.rowCount(); ++row)
        ids.append(rows.value(row, 0));
    return ids;
}
