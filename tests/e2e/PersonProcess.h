#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// Another person on this machine: an X display of their own (Xvfb with a white desktop, a tray
// host at the bottom edge, no compositor) and home, config, data and runtime folders of their own,
// so that their program shares nothing with the test's but the session bus (the keyring keys its
// entries by the folders). The program runs in a child process of this executable (PersonDriver)
// or, for a while, as the real plimzet binary.
class PersonHome {
public:
    PersonHome();
    ~PersonHome();
    PersonHome(const PersonHome &) = delete;
    PersonHome &operator=(const PersonHome &) = delete;

    bool displayRunning() const { return !m_display.isEmpty(); }
    const QString &display() const { return m_display; }
    // The X server's process id, so that a bench can count what drawing costs there too.
    qint64 displayServerPid() const { return m_xserver.processId(); }
    // The system environment with this person's display and folders.
    QProcessEnvironment environment() const;
    // A picture of the whole display (ImageMagick's import), written to `path`; false on failure.
    bool screenshot(const QString &path) const;

private:
    QString m_root;
    QString m_display;
    QProcess m_xserver;
    QProcess m_tray;
};

// The person's program as a child process speaking PersonDriver's protocol.
class PersonProcess {
public:
    // Starts this executable in person mode with `home`'s environment, the backend at `url`;
    // its stderr goes to `logPath`.
    PersonProcess(const PersonHome &home, const QString &url, const QString &logPath);
    ~PersonProcess(); // a child still running is killed

    void send(const QString &command);
    // Sends `command` and waits for its answer: the first line not yet taken that starts with
    // `prefix` or with "failed" (events are read with linesStartingWith instead).
    QString ask(const QString &command, const QString &prefix, int timeoutMs = 60000);
    // The lines starting with `prefix` taken since the start, without waiting.
    QStringList linesStartingWith(const QString &prefix);
    // The child's process id, for signals (SIGSTOP/SIGCONT play a machine's sleep).
    qint64 processId() const { return m_process.processId(); }
    // Waits for the process to end; its exit status, or nothing on a timeout or a crash.
    std::optional<int> waitForExit(int timeoutMs = 30000);

private:
    void collect();

    QProcess m_process;
    QByteArray m_buffer;
    QStringList m_lines;
    qsizetype m_taken = 0;
};
