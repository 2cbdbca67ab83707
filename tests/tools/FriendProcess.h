#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// The real plimzet-friend program, run against the fixture's server as a fresh account (its own
// e-mail address and handle) that answers at once (--reply-delay 0).
class FriendProcess {
public:
    explicit FriendProcess(QStringList extraArguments = {});
    ~FriendProcess(); // stops the program if it still runs

    // Starts the program and waits for its "ready:" line; false (with the output in
    // failureReport()) when it ended or did not get ready in time.
    bool start();
    // SIGTERM, then waits for the end; the exit status, or nothing when it did not end in time.
    std::optional<int> stop();
    // Waits for the program to end by itself; its exit status, or nothing on a timeout.
    std::optional<int> waitForExit(int timeoutMs = 20000);
    // Waits for a line of stdout that starts with `prefix`, printed since the last start().
    std::optional<QString> waitForLine(const QString &prefix, int timeoutMs = 20000);

    const QString &handle() const { return m_handle; }
    const QString &email() const { return m_email; }
    // The account's user id, known once the program has signed in.
    const QString &userId() const { return m_userId; }
    QString standardOutput() const { return QString::fromUtf8(m_stdout); }
    QString standardError() const { return QString::fromUtf8(m_stderr); }
    std::string failureReport() const;

private:
    void collectOutput();
    std::optional<QString> lineStartingWith(const QString &prefix) const;

    QStringList m_arguments;
    QString m_email;
    QString m_handle;
    QString m_userId;
    std::unique_ptr<QProcess> m_process;
    // Bytes as they came: a read may end inside a character.
    QByteArray m_stdout;
    QByteArray m_stderr;
    qsizetype m_runStart = 0; // where the output of the current run begins
};

// A handle nobody has used: `prefix` and random lowercase hex, 20 characters.
QString uniqueTestHandle(const QString &prefix);
