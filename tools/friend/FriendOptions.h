#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <optional>

// How the friend is run: which backend, who it signs in as, and how it answers.
struct FriendOptions {
    QUrl url;
    QString anonKey;
    QString email;
    QString name;
    QString handle; // normalised: lowercase, without a leading "@"
    // The emoji of every answer; none means echo the emoji that was received.
    std::optional<QString> replyEmoji;
    // Pause before answering, so that the sender's own burst has played first.
    std::chrono::milliseconds replyDelay{1000};
    // Where the identity provider's page returns to; the server must allow it.
    QUrl redirectTo;

    // Reads the command line (QCommandLineParser). --help and --version print and exit; an
    // unusable value prints what is wrong to stderr and exits with status 2.
    static FriendOptions fromArguments(const QStringList &arguments);
};
