/*
 * Turns the command line into FriendOptions. QCommandLineParser knows the eight options and their
 * defaults, and each value is then trimmed or normalized and checked in turn. The first bad value
 * ends the program at once with exit code 2, printing the problem and then the help text, so
 * fromArguments() only returns options that passed every check.
 */
#include "FriendOptions.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void refuse(const QCommandLineParser &parser, const QString &problem) {
    std::fprintf(stderr, "plimzet-friend: %s\n\n%s", qPrintable(problem), qPrintable(parser.helpText()));
    std::exit(2);
}

// The handle as the server stores it: trimmed, lowercase, without the "@" people write before it.
QString normalizeHandle(const QString &handle) {
    // Trimming comes before the "@" check, so " @Friend_1 " becomes "friend_1"; only one leading
    // "@" is removed.
    QString normalized = handle.trimmed().toLower();
    if (normalized.startsWith(QLatin1Char('@')))
        normalized.remove(0, 1);
    return normalized;
}

} // namespace

// As with QCommandLineParser::process, the first element of arguments is the program name, not an
// option.
FriendOptions FriendOptions::fromArguments(const QStringList &arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A scripted friend: signs in to a Plimzet backend, accepts every friend request sent to "
        "it and answers every plimzet it receives with one of its own."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption url(
        QStringLiteral("url"),
        QStringLiteral("Backend address (default: %1).").arg(QStringLiteral(PLIMZET_DEFAULT_URL)),
        QStringLiteral("url"), QStringLiteral(PLIMZET_DEFAULT_URL));
    const QCommandLineOption anonKey(
        QStringLiteral("anon-key"),
        QStringLiteral("The backend's public (anon) key (default: the local server's demo key)."),
        QStringLiteral("key"), QStringLiteral(PLIMZET_DEFAULT_ANON_KEY));
    const QCommandLineOption email(QStringLiteral("email"),
                                   QStringLiteral("E-mail address to sign in with through the server's own "
                                                  "identity provider (default: friend@plimzet.test)."),
                                   QStringLiteral("address"), QStringLiteral("friend@plimzet.test"));
    const QCommandLineOption name(
        QStringLiteral("name"),
        QStringLiteral("Display name, used when the profile is created (default: Plimzet Friend)."),
        QStringLiteral("name"), QStringLiteral("Plimzet Friend"));
    const QCommandLineOption handle(
        QStringLiteral("handle"),
        QStringLiteral("Handle to claim when the account has no profile yet "
                       "(3-20 characters: a-z, 0-9, underscore; default: friend)."),
        QStringLiteral("handle"), QStringLiteral("friend"));
    const QCommandLineOption reply(QStringLiteral("reply"),
                                   QStringLiteral("Emoji to answer every plimzet with, or \"echo\" to send "
                                                  "back the one received (default: 🎉)."),
                                   QStringLiteral("emoji|echo"), QStringLiteral("🎉"));
    const QCommandLineOption replyDelay(
        QStringLiteral("reply-delay"),
        QStringLiteral("Milliseconds to wait before answering (default: 1000)."), QStringLiteral("ms"),
        QStringLiteral("1000"));
    const QCommandLineOption redirectTo(
        QStringLiteral("redirect-to"),
        QStringLiteral("Address the identity provider's page returns to; "
                       "it must be on the server's allow list (default: plimzet://apple-callback)."),
        QStringLiteral("url"), QStringLiteral("plimzet://apple-callback"));
    parser.addOptions({url, anonKey, email, name, handle, reply, replyDelay, redirectTo});
    // process() itself handles --help, --version and unknown options, ending the program before
    // the checks below.
    parser.process(arguments);
    if (!parser.positionalArguments().isEmpty())
        refuse(parser,
               QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));

    FriendOptions options;
    options.url = QUrl(parser.value(url), QUrl::StrictMode);
    if (!options.url.isValid() || options.url.host().isEmpty() ||
        (options.url.scheme() != QLatin1String("http") && options.url.scheme() != QLatin1String("https")))
        refuse(parser, QStringLiteral("--url must be an http or https address"));

    options.anonKey = parser.value(anonKey).trimmed();
    if (options.anonKey.isEmpty())
        refuse(parser, QStringLiteral("--anon-key must not be empty"));

    options.email = parser.value(email).trimmed();
    // This needs exactly one "@" with at least one non-space character on each side: "a@b" passes,
    // while "a@b@c" and "a b@c" do not.
    static const QRegularExpression address(QStringLiteral("^[^@\\s]+@[^@\\s]+$"));
    if (!address.match(options.email).hasMatch())
        refuse(parser, QStringLiteral("--email must be an e-mail address"));

    options.name = parser.value(name).trimmed();
    // The length counts UTF-16 code units, as QString::size() does.
    if (options.name.isEmpty() || options.name.size() > 100)
        refuse(parser, QStringLiteral("--name must have 1 to 100 characters"));

    options.handle = normalizeHandle(parser.value(handle));
    // The handle is checked after normalizing, so "@Friend" is taken as "friend", while "ab" (too
    // short) and "a-b" (dash) are refused.
    static const QRegularExpression handleRule(QStringLiteral("^[a-z0-9_]{3,20}$"));
    if (!handleRule.match(options.handle).hasMatch())
        refuse(parser, QStringLiteral("--handle must be 3-20 characters: a-z, 0-9, underscore"));

    const QString replyValue = parser.value(reply).trimmed();
    // This matches a value that is all ASCII, the empty one included, or one that holds any
    // whitespace. "🦄" passes, while "x", "" and "🎉 🎉" are refused.
    static const QRegularExpression notAnEmoji(QStringLiteral("^[\\x00-\\x7f]*$|\\s"));
    // With "echo", replyEmoji is not assigned and keeps whatever FriendOptions starts it with.
    if (replyValue != QLatin1String("echo")) {
        if (notAnEmoji.match(replyValue).hasMatch())
            refuse(parser, QStringLiteral("--reply must be one emoji or \"echo\""));
        options.replyEmoji = replyValue;
    }

    bool isNumber = false;
    // toInt() fails on "1.5", on "" and on values beyond int. 0 is allowed and means an answer at
    // once.
    const int delay = parser.value(replyDelay).toInt(&isNumber);
    if (!isNumber || delay < 0)
        refuse(parser, QStringLiteral("--reply-delay must be a number of milliseconds"));
    options.replyDelay = std::chrono::milliseconds(delay);

    options.redirectTo = QUrl(parser.value(redirectTo), QUrl::StrictMode);
    if (!options.redirectTo.isValid() || options.redirectTo.scheme().isEmpty())
        refuse(parser, QStringLiteral("--redirect-to must be an absolute address"));
    return options;
}
