/*
 * Parses and builds the parts of desktop entries the program uses. execProgram() finds the
 * [Desktop Entry] group's Exec key, undoes value escapes with unescapeValue(), then strips the
 * Exec quoting from the first word. resolveProgram() turns that word into a canonical executable
 * path, and programOfFile() chains reading, parsing and resolving. execLine() goes the other way:
 * it quotes first, then escapes.
 */
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace plimzet::DesktopEntry {

namespace {

// The value's own escapes (\s \n \t \r \\), which come before the Exec line's quoting.
QString unescapeValue(const QString &value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (value[i] != u'\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's':
            out += u' ';
            break;
        case 'n':
            out += u'\n';
            break;
        case 't':
            out += u'\t';
            break;
        case 'r':
            out += u'\r';
            break;
        // Any other escaped character, a second backslash included, is kept without its backslash.
        default:
            out += next;
            break;
        }
    }
    return out;
}

} // namespace

QString execLine(const QString &program, const QString &fieldCodes) {
    // A path made only of these characters needs no quoting: /usr/bin/plimzet is written as it is.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    QString word = program;
    if (!plain.match(program).hasMatch()) {
        // Inside double quotes: " ` $ \ take a backslash; then the value escapes its backslashes.
        QString quoted;
        for (const QChar c : program) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        word = u'"' + quoted + u'"';
        // Doubling every backslash adds the value-level escape on top of the Exec quoting. For
        // /a"b, the quoting gives "/a\"b", and the doubling then gives "/a\\"b".
        word.replace(u'\\', QStringLiteral("\\\\"));
    }
    return fieldCodes.isEmpty() ? word : word + u' ' + fieldCodes;
}

QString execProgram(const QString &contents) {
    bool inEntry = false;
    for (const QString &raw : contents.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            // Any other group header ends the entry's group, so Exec keys in action groups are
            // ignored.
            inEntry = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inEntry || !line.startsWith(QStringLiteral("Exec")))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        // Keys such as ExecStart or Exec[de] begin with Exec but do not match; only the exact key,
        // with optional spaces before '=', counts.
        if (equals < 0 || line.left(equals).trimmed() != QStringLiteral("Exec"))
            continue;
        const QString value = unescapeValue(line.mid(equals + 1).trimmed());
        if (!value.startsWith(u'"'))
            return value.section(u' ', 0, 0, QString::SectionSkipEmpty);
        QString word;
        for (qsizetype i = 1; i < value.size(); ++i) {
            if (value[i] == u'"')
                return word;
            // Inside quotes a backslash makes the next character literal; a backslash in last
            // place is kept.
            if (value[i] == u'\\' && i + 1 < value.size())
                ++i;
            word += value[i];
        }
        return {}; // an unterminated quote names nothing
    }
    return {};
}

QString resolveProgram(const QString &execProgram) {
    if (execProgram.isEmpty())
        return {};
    const QString path =
        execProgram.contains(u'/') ? execProgram : QStandardPaths::findExecutable(execProgram);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isExecutable())
        return {};
    return info.canonicalFilePath();
}

QString programOfFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return resolveProgram(execProgram(QString::fromUtf8(file.readAll())));
}

bool write(const QString &path, const QString &contents) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A failed write makes commit() answer false and leaves any old file in place.
    file.write(contents.toUtf8());
    return file.commit();
}

} // namespace plimzet::DesktopEntry
