#include "platform/SchemeHandler.h"

#include "platform/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace plimzet {

namespace {

// The MIME type desktops use for a URL scheme, here "x-scheme-handler/plimzet".
QString mimeType() {
    return QStringLiteral("x-scheme-handler/") + SchemeHandler::scheme();
}

} // namespace

// An empty `program` falls back to the running binary's path. Whatever
// DesktopEntry::resolveProgram returns is what entries are compared against; an empty result makes
// ensure() fail at once.
SchemeHandler::SchemeHandler(QString program, QObject *parent)
    : QObject(parent), m_program(DesktopEntry::resolveProgram(
                           program.isEmpty() ? QCoreApplication::applicationFilePath() : program)) {}

// The running tool is first detached from this object, so its finished or error lambdas no longer
// reach it. It is then killed and given up to one second to exit.
SchemeHandler::~SchemeHandler() {
    if (m_process) {
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(1000);
    }
}

// The user's own applications folder under the writable data location, followed by
// plimzet-local.desktop.
QString SchemeHandler::ownEntryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/applications/") + ownEntryId();
}

// %1 becomes the Exec command built by DesktopEntry::execLine with the %u field code, through
// which the launcher passes the opened address. %2 lists the scheme's MIME type, so the entry can
// be made its default.
QString SchemeHandler::ownEntryContents(const QString &program) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Plimzet\n"
               "GenericName=Emoji confetti for friends\n"
               "Comment=Send a friend a burst of emoji confetti that plays over their whole screen\n"
               "Exec=%1\n"
               "Icon=plimzet\n"
               "Terminal=false\n"
               "Categories=Network;InstantMessaging;\n"
               "MimeType=%2;\n"
               "StartupNotify=false\n")
        .arg(DesktopEntry::execLine(program, QStringLiteral("%u")), mimeType());
}

// Returns the first match across the data directories, the user's own first, or an empty path when
// there is none.
QString SchemeHandler::locateEntry(const QString &entryId) {
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                  QStringLiteral("applications/") + entryId);
}

// Clears an earlier reason, so problem() describes only this run.
void SchemeHandler::ensure() {
    m_problem.clear();
    if (m_program.isEmpty()) {
        fail(QStringLiteral("the running program's own path is unknown"));
        return;
    }
    // The callback runs when xdg-mime exits. If the tool cannot start, run() reports the failure
    // through fail() instead.
    run(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), mimeType()},
        [this](bool ok, const QString &output) {
            // "No default" is an empty answer, and some versions exit non-zero for it.
            onQueried(ok ? output.trimmed() : QString());
        });
}

// Decides in a fixed order: keep a current handler that starts this program, else adopt an
// installed entry that does, else write and register the own entry.
void SchemeHandler::onQueried(const QString &current) {
    // Our own entry of a binary that is gone would only clutter the launcher: it goes, and is
    // written anew below when this program needs one.
    const QString own = ownEntryPath();
    // This check comes before anything else, so the stale own entry goes even when another entry
    // stays the handler.
    if (QFile::exists(own) && DesktopEntry::programOfFile(own).isEmpty())
        QFile::remove(own);
    // Nothing changes when the current handler's file starts this same program; finished() reports
    // it with changed false.
    if (!current.isEmpty() && DesktopEntry::programOfFile(locateEntry(current)) == m_program) {
        emit finished(current, false);
        return;
    }
    // An installed copy uses the entry installed with it.
    for (const QString &path : QStandardPaths::locateAll(
             QStandardPaths::GenericDataLocation, QStringLiteral("applications/") + installedEntryId())) {
        // Each copy of plimzet.desktop found is checked, the user's first; the first that starts
        // this program is adopted.
        if (DesktopEntry::programOfFile(path) != m_program)
            continue;
        makeDefault(installedEntryId());
        return;
    }
    // The own entry is written here even when it already exists, so its Exec line names this
    // binary.
    if (!DesktopEntry::write(own, ownEntryContents(m_program))) {
        fail(QStringLiteral("cannot write ") + own);
        return;
    }
    // Without that tool on the PATH, the handler is set straight away.
    const QString update = QStandardPaths::findExecutable(QStringLiteral("update-desktop-database"));
    if (update.isEmpty()) {
        makeDefault(ownEntryId());
        return;
    }
    // A cache that is out of date only costs other programs a slower look-up; go on regardless.
    run(update, {QFileInfo(own).absolutePath()},
        [this](bool, const QString &) { makeDefault(ownEntryId()); });
}

// Success emits the entry id with changed true. A non-zero exit or an abnormal end goes to fail().
void SchemeHandler::makeDefault(const QString &entryId) {
    run(QStringLiteral("xdg-mime"), {QStringLiteral("default"), entryId, mimeType()},
        [this, entryId](bool ok, const QString &) {
            if (!ok) {
                fail(QStringLiteral("xdg-mime could not make ") + entryId + QStringLiteral(" the handler"));
                return;
            }
            emit finished(entryId, true);
        });
}

// Each failure path ends here: finished() carries an empty id and problem() holds the reason.
void SchemeHandler::fail(const QString &problem) {
    m_problem = problem;
    emit finished(QString(), false);
}

// Starts one child process owned by this object. `done` receives whether the child exited normally
// with code zero, plus its standard output; standard error is kept separate and not read.
void SchemeHandler::run(const QString &program, const QStringList &arguments,
                        std::function<void(bool ok, const QString &output)> done) {
    auto *process = new QProcess(this);
    m_process = process;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // With standard input on the null device, a tool that reads input sees end of file at once
    // instead of waiting.
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, [this, process, done](int code, QProcess::ExitStatus status) {
        m_process = nullptr;
        // deleteLater, not delete: the process is still emitting the signal that runs this lambda.
        process->deleteLater();
        done(status == QProcess::NormalExit && code == 0,
             QString::fromUtf8(process->readAllStandardOutput()));
    });
    connect(process, &QProcess::errorOccurred, this, [this, process, program](QProcess::ProcessError error) {
        // A crash is still followed by finished(), which reports it to `done` as not ok, so only a
        // failed start is handled here.
        if (error != QProcess::FailedToStart)
            return;
        m_process = nullptr;
        process->deleteLater();
        // A process that failed to start never emits finished(), so `done` is skipped and fail()
        // reports the run.
        fail(program + QStringLiteral(" is not installed"));
    });
    process->start(program, arguments);
}

} // namespace plimzet
