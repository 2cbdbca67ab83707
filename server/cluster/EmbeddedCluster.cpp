/*
 * Runs a private PostgreSQL 15 cluster inside the server's data directory, reachable only through
 * a Unix socket there. start prepares the directories, takes a lock file so only one server uses
 * the directory, runs initdb the first time, rewrites the socket and port settings, and then
 * either takes over a cluster already running or starts one with pg_ctl. stop, also run by the
 * destructor, shuts a running cluster down fast and releases the lock. When the process runs as
 * root every tool runs as the postgres user through runuser and the files it needs are handed to
 * that user.
 */
#include "EmbeddedCluster.h"

#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kBinDir = u"/usr/lib/postgresql/15/bin/"_s;

// Every failure here is a plain std::runtime_error carrying the message.
[[noreturn]] void fail(const QString &message) {
    throw std::runtime_error(message.toStdString());
}

void chownTo(const QString &path, const passwd *user) {
    if (::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0)
        fail(u"cannot give %1 to the postgres user"_s.arg(path));
}

} // namespace

EmbeddedCluster::EmbeddedCluster(QString dataDir, quint16 port)
    : m_dataDir(std::move(dataDir)), m_pgData(m_dataDir + u"/pg"_s), m_socketDir(m_dataDir + u"/run"_s),
      m_port(port), m_asRoot(::geteuid() == 0) {}

EmbeddedCluster::~EmbeddedCluster() {
    stop();
}

// With an absolute directory as host, libpq connects through the socket in m_socketDir, whose file
// name carries the port.
QByteArray EmbeddedCluster::conninfo() const {
    return u"host=%1 port=%2 user=postgres dbname=postgres"_s.arg(m_socketDir).arg(m_port).toUtf8();
}

// Output is merged stdout and stderr; a crash or a failure to start gives exit code -1 with the
// error string appended, and running past timeoutMs kills the tool and throws.
QCoro::Task<EmbeddedCluster::Output> EmbeddedCluster::runTool(const QString &program, QStringList arguments,
                                                              int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (m_asRoot) {
        arguments.prepend(kBinDir + program);
        // As root the command becomes runuser -u postgres -- <bin dir>/<program> <arguments>,
        // since initdb and pg_ctl refuse to run as root.
        arguments = QStringList{u"-u"_s, u"postgres"_s, u"--"_s} + arguments;
        process.start(u"runuser"_s, arguments);
    } else {
        process.start(kBinDir + program, arguments);
    }
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds(timeoutMs));
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        fail(u"%1 did not finish in time"_s.arg(program));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.error() == QProcess::FailedToStart)
        co_return Output{-1, process.readAll() + process.errorString().toUtf8()};
    co_return Output{process.exitCode(), process.readAll()};
}

void EmbeddedCluster::prepareDirectories() {
    // Both directories are made private (0700) every time, even when they already existed.
    for (const QString &dir : {m_dataDir, m_socketDir}) {
        if (!QDir().mkpath(dir))
            fail(u"cannot create %1"_s.arg(dir));
        ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
    if (m_asRoot) {
        const passwd *postgres = ::getpwnam("postgres");
        if (!postgres)
            fail(u"running as root needs the postgres user (from the postgresql-15 package)"_s);
        chownTo(m_dataDir, postgres);
        chownTo(m_socketDir, postgres);
        // The cluster directory is handed over only when it exists; on a first start initdb,
        // running as postgres, creates it inside the data directory.
        if (QFile::exists(m_pgData))
            chownTo(m_pgData, postgres);
    }
}

void EmbeddedCluster::writeSettings() {
    // Rewritten on every start so a moved data directory or another port takes effect.
    QFile settings(m_pgData + u"/plimzet.conf"_s);
    if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(u"cannot write %1"_s.arg(settings.fileName()));
    QString socketDir = m_socketDir;
    // Single quotes are doubled so the path stays one quoted PostgreSQL setting string.
    socketDir.replace(QLatin1Char('\''), u"''"_s);
    // An empty listen_addresses turns off TCP, leaving only the socket, which only its owner may
    // use.
    settings.write(u"listen_addresses = ''\n"
                   "unix_socket_directories = '%1'\n"
                   "unix_socket_permissions = 0700\n"
                   "port = %2\n"_s.arg(socketDir)
                       .arg(m_port)
                       .toUtf8());
    settings.close();
    if (m_asRoot)
        chownTo(settings.fileName(), ::getpwnam("postgres"));
}

QCoro::Task<void> EmbeddedCluster::start() {
    prepareDirectories();
    // Another server using this cluster would lose its database when we stop it on exit.
    m_lock = std::make_unique<QLockFile>(m_dataDir + u"/plimzet-server.lock"_s);
    // A lock is not given up for its age alone; tryLock can still take one left by a process that
    // no longer runs.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock()) {
        qint64 pid = 0;
        QString host, application;
        m_lock->getLockInfo(&pid, &host, &application);
        m_lock.reset();
        // The lock owner's pid is read before the lock object is dropped, so the message can name
        // it.
        fail(u"another plimzet-server (pid %1) is using %2"_s.arg(pid).arg(m_dataDir));
    }
    // PG_VERSION is written by a completed initdb, so its absence marks a cluster that is missing
    // or unfinished.
    if (!QFile::exists(m_pgData + u"/PG_VERSION"_s)) {
        // A half-made cluster from an interrupted first start is made again.
        QDir(m_pgData).removeRecursively();
        QStringList initArguments{u"-D"_s,
                                  m_pgData,
                                  u"-U"_s,
                                  u"postgres"_s,
                                  u"-E"_s,
                                  u"UTF8"_s,
                                  u"--locale=C.UTF-8"_s,
                                  u"--auth-local=trust"_s,
                                  u"--auth-host=scram-sha-256"_s};
        const Output init = co_await runTool(u"initdb"_s, std::move(initArguments), 120000);
        if (init.exitCode != 0)
            fail(u"initdb failed:\n%1"_s.arg(QString::fromLocal8Bit(init.text)));
        QFile conf(m_pgData + u"/postgresql.conf"_s);
        if (!conf.open(QIODevice::Append))
            fail(u"cannot write %1"_s.arg(conf.fileName()));
        // The include line is appended once, when the cluster is made, so the rewritten
        // plimzet.conf is read on every later start.
        conf.write("\ninclude_if_exists = 'plimzet.conf'\n");
    }
    writeSettings();

    QStringList statusArguments{u"status"_s, u"-D"_s, m_pgData};
    // pg_ctl status exits with 0 only when a server is running on this cluster directory.
    const Output status = co_await runTool(u"pg_ctl"_s, std::move(statusArguments), 10000);
    if (status.exitCode == 0) {
        // Left running by a previous run that did not stop it: take it over.
        m_running = true;
        co_return;
    }
    // pg_ctl waits up to 60 seconds for the server, within the 70 seconds runTool allows, so its
    // own timeout reports first.
    QStringList startArguments{u"start"_s, u"-w"_s,  u"-t"_s, u"60"_s,
                               u"-D"_s,    m_pgData, u"-l"_s, m_dataDir + u"/postgres.log"_s};
    const Output started = co_await runTool(u"pg_ctl"_s, std::move(startArguments), 70000);
    if (started.exitCode != 0) {
        QFile log(m_dataDir + u"/postgres.log"_s);
        QByteArray tail;
        if (log.open(QIODevice::ReadOnly))
            tail = log.readAll().right(2000);
        fail(u"pg_ctl start failed:\n%1\n%2"_s.arg(QString::fromLocal8Bit(started.text),
                                                   QString::fromLocal8Bit(tail)));
    }
    m_running = true;
}

void EmbeddedCluster::stop() {
    if (!m_running) {
        m_lock.reset();
        return;
    }
    // The flag is cleared first, so a second stop, such as the destructor's after an explicit one,
    // only releases the lock.
    m_running = false;
    QStringList arguments{kBinDir + u"pg_ctl"_s, u"stop"_s, u"-D"_s, m_pgData, u"-m"_s, u"fast"_s, u"-w"_s};
    if (m_asRoot) {
        arguments = QStringList{u"-u"_s, u"postgres"_s, u"--"_s} + arguments;
        // QProcess::execute blocks until pg_ctl has stopped the server, so stop returns only after
        // the shutdown has finished.
        QProcess::execute(u"runuser"_s, arguments);
    } else {
        const QString program = arguments.takeFirst();
        QProcess::execute(program, arguments);
    }
    m_lock.reset();
}

} // namespace plimzet::server
