/*
 * Runs the plimzet-friend program as a child process and reads its output by polling. Each wait
 * spins a nested event loop in 20 ms steps, pulls new stdout and stderr into byte buffers and
 * looks for a whole line with a given prefix. start() launches a fresh QProcess, records where
 * this run's output begins, then waits for the "signed in:" line (for the user id) and the
 * "ready:" line. Output builds up across runs, so later waits only see what came after the last
 * start().
 */
#include "FriendProcess.h"

#include "TestBackend.h"
#include "TestUsers.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

namespace {

// Running an event loop instead of sleeping lets QProcess deliver its state changes and readyRead
// signals while a wait goes on.
void spin(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

QString uniqueTestHandle(const QString &prefix) {
    // This gives up to 16 hex digits from 64 random bits. With the prefix "alice_" (6 characters)
    // the result is cut to 20, which keeps 14 of the digits.
    const QString random = QString::number(QRandomGenerator::system()->generate64(), 16);
    return (prefix + random).left(20);
}

FriendProcess::FriendProcess(QStringList extraArguments)
    : m_arguments(std::move(extraArguments)), m_email(uniqueEmail(QStringLiteral("friend"))),
      m_handle(uniqueTestHandle(QStringLiteral("fr_"))) {}

FriendProcess::~FriendProcess() {
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

bool FriendProcess::start() {
    QStringList arguments{QStringLiteral("--url"),         TestBackend::url(),
                          QStringLiteral("--anon-key"),    QString::fromUtf8(TestBackend::anonKey()),
                          QStringLiteral("--email"),       m_email,
                          QStringLiteral("--name"),        QStringLiteral("Scripted Friend"),
                          QStringLiteral("--handle"),      m_handle,
                          QStringLiteral("--reply-delay"), QStringLiteral("0")};
    // The extra arguments come after the defaults they may repeat, such as a second --handle.
    arguments += m_arguments;
    // This marks where this run's output starts. After stop() and a second start(), the first
    // run's "ready:" line must not satisfy the new wait.
    m_runStart = m_stdout.size();
    m_process = std::make_unique<QProcess>();
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, [this] { collectOutput(); });
    QObject::connect(m_process.get(), &QProcess::readyReadStandardError, [this] { collectOutput(); });
    m_process->start(QStringLiteral(PLIMZET_FRIEND_PATH), arguments);
    if (!m_process->waitForStarted(10000))
        return false;
    const std::optional<QString> signedIn = waitForLine(QStringLiteral("signed in: "));
    if (!signedIn)
        return false;
    // The user id is the parenthesised group of 36 hex digits and dashes at the very end of the
    // "signed in:" line.
    const QRegularExpressionMatch id =
        QRegularExpression(QStringLiteral("\\(([0-9a-f-]{36})\\)$")).match(*signedIn);
    if (!id.hasMatch())
        return false;
    m_userId = id.captured(1);
    return waitForLine(QStringLiteral("ready: ")).has_value();
}

std::optional<int> FriendProcess::stop() {
    m_process->terminate();
    return waitForExit();
}

std::optional<int> FriendProcess::waitForExit(int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (m_process->state() != QProcess::NotRunning && !deadline.hasExpired())
        spin(20);
    // This reads what the program printed last, so failureReport() and the output getters include
    // it. A crash, or a program still running at the deadline, gives nothing.
    collectOutput();
    if (m_process->state() != QProcess::NotRunning || m_process->exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process->exitCode();
}

std::optional<QString> FriendProcess::waitForLine(const QString &prefix, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Whatever an ended program printed is read before giving up on it.
        const bool ended = m_process->state() == QProcess::NotRunning;
        // The state is taken before reading, so a program that ended just before this read still
        // has its last lines searched once.
        collectOutput();
        std::optional<QString> line = lineStartingWith(prefix);
        if (line || ended || deadline.hasExpired())
            return line;
        spin(20);
    }
}

std::optional<QString> FriendProcess::lineStartingWith(const QString &prefix) const {
    // Only whole lines count: the last one may still be on its way.
    const QByteArray run = m_stdout.mid(m_runStart);
    // The run is cut at its last line break, so for "ready: x\nsig" only "ready: x" is searched.
    // With no line break, left(0) yields an empty string, which a non-empty prefix never matches.
    const QStringList lines = QString::fromUtf8(run.left(run.lastIndexOf('\n') + 1)).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            return line;
    }
    return std::nullopt;
}

void FriendProcess::collectOutput() {
    // Before the first start() there is no process to read from.
    if (!m_process)
        return;
    m_stdout += m_process->readAllStandardOutput();
    m_stderr += m_process->readAllStandardError();
}

std::string FriendProcess::failureReport() const {
    return ("plimzet-friend stdout:\n" + m_stdout + "\nstderr:\n" + m_stderr).toStdString();
}
