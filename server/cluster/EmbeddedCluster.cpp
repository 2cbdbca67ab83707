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

namespace {

const QString kBinDir = QStringLiteral("/usr/lib/postgresql/15/bin/");

[[noreturn]] void fail(const QString &message) {
    throw std::runtime_error(message.toStdString());
}

void chownTo(const QString &path, const passwd *user) {
    if (::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) != 0)
        fail(QStringLiteral("cannot give %1 to the postgres user").arg(path));
}

} // namespace

EmbeddedCluster::EmbeddedCluster(QString dataDir, quint16 port)
    : m_dataDir(std::move(dataDir)), m_pgData(m_dataDir + QStringLiteral("/pg")),
      m_socketDir(m_dataDir + QStringLiteral("/run")), m_port(port), m_asRoot(::geteuid() == 0) {}

EmbeddedCluster::~EmbeddedCluster() {
    stop();
}

QByteArray EmbeddedCluster::conninfo() const {
    return QStringLiteral("host=%1 port=%2 user=postgres dbname=postgres")
        .arg(m_socketDir)
        .arg(m_port)
        .toUtf8();
}

QCoro::Task<EmbeddedCluster::Output> EmbeddedCluster::runTool(const QString &program, QStringList arguments,
                                                              int timeoutMs) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (m_asRoot) {
        arguments.prepend(kBinDir + program);
        arguments =
            QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + arguments;
        process.start(QStringLiteral("runuser"), arguments);
    } else {
        process.start(kBinDir + program, arguments);
    }
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds(timeoutMs));
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(1000);
        fail(QStringLiteral("%1 did not finish in time").arg(program));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.error() == QProcess::FailedToStart)
        co_return Output{-1, process.readAll() + process.errorString().toUtf8()};
    co_return Output{process.exitCode(), process.readAll()};
}

void EmbeddedCluster::prepareDirectories() {
    for (const QString &dir : {m_dataDir, m_socketDir}) {
        if (!QDir().mkpath(dir))
            fail(QStringLiteral("cannot create %1").arg(dir));
        ::chmod(QFile::encodeName(dir).constData(), 0700);
    }
    if (m_asRoot) {
        const passwd *postgres = ::getpwnam("postgres");
        if (!postgres)
            fail(QStringLiteral("running as root needs the postgres user (from the postgresql-15 package)"));
        chownTo(m_dataDir, postgres);
        chownTo(m_socketDir, postgres);
        if (QFile::exists(m_pgData))
            chownTo(m_pgData, postgres);
    }
}

void EmbeddedCluster::writeSettings() {
    // Rewritten on every start so a moved data directory or another port takes effect.
    QFile settings(m_pgData + QStringLiteral("/plimzet.conf"));
    if (!settings.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail(QStringLiteral("cannot write %1").arg(settings.fileName()));
    QString socketDir = m_socketDir;
    socketDir.replace(QLatin1Char('\''), QLatin1String("''"));
    settings.write(QStringLiteral("listen_addresses = ''\n"
                                  "unix_socket_directories = '%1'\n"
                                  "unix_socket_permissions = 0700\n"
                                  "port = %2\n")
                       .arg(socketDir)
                       .arg(m_port)
                       .toUtf8());
    settings.close();
    if (m_asRoot)
        chownTo(settings.fileName(), ::getpwnam("postgres"));
}

QCoro::Task<void> EmbeddedCluster::start() {
    prepareDirectories();
    // Another server using this cluster would lose its database when we stop it on exit.
    m_lock = std::make_unique<QLockFile>(m_dataDir + QStringLiteral("/plimzet-server.lock"));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock()) {
        qint64 pid = 0;
        QString host, application;
        m_lock->getLockInfo(&pid, &host, &application);
        m_lock.reset();
        fail(QStringLiteral("another plimzet-server (pid %1) is using %2").arg(pid).arg(m_dataDir));
    }
    if (!QFile::exists(m_pgData + QStringLiteral("/PG_VERSION"))) {
        // A half-made cluster from an interrupted first start is made again.
        QDir(m_pgData).removeRecursively();
        QStringList initArguments{QStringLiteral("-D"),
                                  m_pgData,
                                  QStringLiteral("-U"),
                                  QStringLiteral("postgres"),
                                  QStringLiteral("-E"),
                                  QStringLiteral("UTF8"),
                                  QStringLiteral("--locale=C.UTF-8"),
                                  QStringLiteral("--auth-local=trust"),
                                  QStringLiteral("--auth-host=scram-sha-256")};
        const Output init = co_await runTool(QStringLiteral("initdb"), std::move(initArguments), 120000);
        if (init.exitCode != 0)
            fail(QStringLiteral("initdb failed:\n%1").arg(QString::fromLocal8Bit(init.text)));
        QFile conf(m_pgData + QStringLiteral("/postgresql.conf"));
        if (!conf.open(QIODevice::Append))
            fail(QStringLiteral("cannot write %1").arg(conf.fileName()));
        conf.write("\ninclude_if_exists = 'plimzet.conf'\n");
    }
    writeSettings();

    QStringList statusArguments{QStringLiteral("status"), QStringLiteral("-D"), m_pgData};
    const Output status = co_await runTool(QStringLiteral("pg_ctl"), std::move(statusArguments), 10000);
    if (status.exitCode == 0) {
        // Left running by a previous run that did not stop it: take it over.
        m_running = true;
        co_return;
    }
    QStringList startArguments{QStringLiteral("start"), QStringLiteral("-w"),
                               QStringLiteral("-t"),    QStringLiteral("60"),
                               QStringLiteral("-D"),    m_pgData,
                               QStringLiteral("-l"),    m_dataDir + QStringLiteral("/postgres.log")};
    const Output started = co_await runTool(QStringLiteral("pg_ctl"), std::move(startArguments), 70000);
    if (started.exitCode != 0) {
        QFile log(m_dataDir + QStringLiteral("/postgres.log"));
        QByteArray tail;
        if (log.open(QIODevice::ReadOnly))
            tail = log.readAll().right(2000);
        fail(QStringLiteral("pg_ctl start failed:\n%1\n%2")
                 .arg(QString::fromLocal8Bit(started.text), QString::fromLocal8Bit(tail)));
    }
    m_running = true;
}

void EmbeddedCluster::stop() {
    if (!m_running) {
        m_lock.reset();
        return;
    }
    m_running = false;
    QStringList arguments{kBinDir + QStringLiteral("pg_ctl"),
                          QStringLiteral("stop"),
                          QStringLiteral("-D"),
                          m_pgData,
                          QStringLiteral("-m"),
                          QStringLiteral("fast"),
                          QStringLiteral("-w")};
    if (m_asRoot) {
        arguments =
            QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + arguments;
        QProcess::execute(QStringLiteral("runuser"), arguments);
    } else {
        const QString program = arguments.takeFirst();
        QProcess::execute(program, arguments);
    }
    m_lock.reset();
}
