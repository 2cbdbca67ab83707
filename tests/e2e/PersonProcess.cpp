/*
 * Gives a second person a desktop of their own and runs this executable as that person's program.
 * PersonHome makes a temporary folder tree, starts a private Xvfb display with a tray host on it,
 * and builds an environment that points at both. PersonProcess starts the child in that
 * environment and splits its stdout into lines. ask() writes a command and polls those lines, with
 * m_taken marking how far answers have been consumed. linesStartingWith() scans every line,
 * whatever has been taken.
 */
#include "PersonProcess.h"

#include "CoreTestSupport.h"
#include "Eventually.h"
#include "TestBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

PersonHome::PersonHome() {
    // The root joins the test's pid with this object's address in hex, so two homes in one run, or
    // two runs at once, get different folders.
    m_root = QDir::temp().filePath(QStringLiteral("plimzet-e2e-%1-%2")
                                       .arg(QCoreApplication::applicationPid())
                                       .arg(reinterpret_cast<quintptr>(this), 0, 16));
    for (const char *folder : {"home", "config", "data", "cache", "state", "runtime"})
        QDir().mkpath(m_root + QLatin1Char('/') + QLatin1String(folder));
    // Owner-only access, as the XDG base directory rules require of XDG_RUNTIME_DIR.
    QFile::setPermissions(m_root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // -displayfd 1 makes Xvfb write the display number it chose to its stdout. The next lines read
    // that number and prefix it with ':'.
    m_xserver.start(QStringLiteral("Xvfb"),
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-wr"),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    // If no number arrives within 10 s, m_display stays empty, displayRunning() answers false and
    // no tray is started.
    if (!eventually([&] { return m_xserver.canReadLine(); }, 10000))
        return;
    m_display = QStringLiteral(":") + QString::fromUtf8(m_xserver.readLine()).trimmed();
    m_tray.setProcessEnvironment(environment());
    m_tray.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--widthtype"),
                  QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
    // The tray host is there once its window is.
    eventually(
        [&] {
            // Lists the root window's children and looks for a window named "trayer". The wait's
            // result is not checked, so a tray that never appears only costs the 10 s.
            QProcess tree;
            tree.setProcessEnvironment(environment());
            tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
            tree.waitForFinished();
            return tree.readAllStandardOutput().contains("\"trayer\"");
        },
        10000);
}

PersonHome::~PersonHome() {
    // The tray stops before the X server it draws on. Each gets 5 s after terminate() before it is
    // killed.
    for (QProcess *process : {&m_tray, &m_xserver}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished();
        }
    }
    QDir(m_root).removeRecursively();
}

QProcessEnvironment PersonHome::environment() const {
    // Every variable not replaced here comes from the test's own environment, the session bus
    // address among them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("HOME"), m_root + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_root + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root + QStringLiteral("/runtime"));
    return environment;
}

bool PersonHome::screenshot(const QString &path) const {
    QProcess import;
    import.setProcessEnvironment(environment());
    import.start(QStringLiteral("import"), {QStringLiteral("-display"), m_display, QStringLiteral("-window"),
                                            QStringLiteral("root"), path});
    // Success needs the process to finish within 20 s, exit normally and return 0.
    return import.waitForFinished(20000) && import.exitStatus() == QProcess::NormalExit &&
           import.exitCode() == 0;
}

PersonProcess::PersonProcess(const PersonHome &home, const QString &url, const QString &logPath) {
    QProcessEnvironment environment = home.environment();
    // isPersonProcess() checks this variable.
    environment.insert(QStringLiteral("PLIMZET_E2E_PERSON"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PLIMZET_SUPABASE_URL"), url);
    environment.insert(QStringLiteral("PLIMZET_SUPABASE_ANON_KEY"),
                       QString::fromUtf8(TestBackend::anonKey()));
    m_process.setProcessEnvironment(environment);
    // Appended, so the log of a restarted child follows the earlier one in the same file.
    m_process.setStandardErrorFile(logPath, QIODevice::Append);
    // This signal only fires while an event loop runs, which is why ask(), linesStartingWith() and
    // waitForExit() also call collect() themselves.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { collect(); });
    m_process.start(QCoreApplication::applicationFilePath(), {});
    m_process.waitForStarted();
}

PersonProcess::~PersonProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        // Closing stdin gives the child end of input, which PersonDriver treats as a quit. It gets
        // 10 s before it is killed.
        m_process.closeWriteChannel(); // the child quits when its input ends
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }
}

void PersonProcess::send(const QString &command) {
    m_process.write((command + QLatin1Char('\n')).toUtf8());
}

void PersonProcess::collect() {
    // A partial last line stays in m_buffer until its newline arrives.
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        m_lines << QString::fromUtf8(m_buffer.first(end));
        m_buffer.remove(0, end + 1);
    }
}

QString PersonProcess::ask(const QString &command, const QString &prefix, int timeoutMs) {
    send(command);
    std::optional<QString> found;
    eventually(
        [&] {
            collect();
            // The scan starts at m_taken, so a line already answered is never returned again. A
            // "failed" line answers any ask, whatever its prefix.
            for (qsizetype i = m_taken; i < m_lines.size(); ++i) {
                if (m_lines[i].startsWith(prefix) || m_lines[i].startsWith(QStringLiteral("failed"))) {
                    found = m_lines[i];
                    // Earlier lines that did not match are passed over too, so later asks no
                    // longer see them.
                    m_taken = i + 1;
                    return true;
                }
            }
            // A child that has ended stops the wait early, with found still empty.
            return m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    // For example, ask("state", "state ") with no reply gives "failed no answer to state".
    return found.value_or(QStringLiteral("failed no answer to ") + command);
}

QStringList PersonProcess::linesStartingWith(const QString &prefix) {
    collect();
    QStringList out;
    for (const QString &line : std::as_const(m_lines)) {
        if (line.startsWith(prefix))
            out << line;
    }
    return out;
}

std::optional<int> PersonProcess::waitForExit(int timeoutMs) {
    if (!eventually([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs))
        return std::nullopt;
    collect();
    // After a crash the exit code means nothing, so only a normal exit yields a value.
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}
