/*
 * Implements the handle rule: trimming, lowercasing and an anchored pattern check.
 */
#include "records/HandleRule.h"

#include <QRegularExpression>

namespace plimzet {

namespace HandleRule {

QString trimSpacesAndTabs(const QString &text) {
    const auto isBlank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Two cursors move inward: for "  \tab \t" the result is "ab", and all-blank text returns an
    // empty string.
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString normalize(const QString &handle) {
    return trimSpacesAndTabs(handle).toLower();
}

bool isValid(const QString &normalizedHandle) {
    // The pattern is built once and reused. Anchoring makes it cover the whole text, so "ab" (too
    // short) and "a-b" both fail.
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9_]{3,20}")));
    return pattern.match(normalizedHandle).hasMatch();
}

QString message() {
    return QStringLiteral("Handle must be 3–20 chars: a–z, 0–9, underscore.");
}

} // namespace HandleRule

} // namespace plimzet
