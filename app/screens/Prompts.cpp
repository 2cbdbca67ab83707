/*
 * Loads the prompt lines from a JSON array resource once, through the function-local static in
 * all(), and picks one at random with QRandomGenerator, optionally avoiding a given line.
 */
#include "screens/Prompts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace plimzet::Prompts {

QString fallbackLine() {
    return QStringLiteral("Send a confetti of emojis to a friend.");
}

QStringList readFrom(const QString &path) {
    const QStringList fallback{fallbackLine()};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fallback;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        return fallback;
    QStringList lines;
    for (const QJsonValue &value : document.array()) {
        // One non-string element rejects the whole file rather than keeping the strings around it.
        if (!value.isString())
            return fallback;
        lines.append(value.toString());
    }
    return lines.isEmpty() ? fallback : lines;
}

const QStringList &all() {
    static const QStringList lines = readFrom(QStringLiteral(":/plimzet/prompts.json"));
    return lines;
}

QString pick(const QStringList &lines, const std::optional<QString> &excluding) {
    // With a single line there is nothing to avoid, so exclusion is skipped: lines ["a"] excluding
    // "a" returns "a".
    if (excluding && lines.size() > 1) {
        QStringList candidates;
        for (const QString &line : lines) {
            if (line != *excluding)
                candidates.append(line);
        }
        // Reached only when every line equals excluding, e.g. ["a", "a"] excluding "a".
        if (candidates.isEmpty())
            return lines.first();
        return candidates[QRandomGenerator::system()->bounded(int(candidates.size()))];
    }
    return lines[QRandomGenerator::system()->bounded(int(lines.size()))];
}

QString random(const std::optional<QString> &excluding) {
    return pick(all(), excluding);
}

} // namespace plimzet::Prompts
