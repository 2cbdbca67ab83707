#include "RedirectAllowList.h"

namespace {

QRegularExpression compile(const QString &pattern) {
    QString expression = QStringLiteral("\\A");
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
            expression += QStringLiteral(".*");
            ++i;
        } else if (c == '*') {
            expression += QStringLiteral("[^./]*");
        } else if (c == '?') {
            expression += QStringLiteral("[^./]");
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    expression += QStringLiteral("\\z");
    return QRegularExpression(expression, QRegularExpression::DotMatchesEverythingOption);
}

} // namespace

RedirectAllowList::RedirectAllowList(const QStringList &patterns) {
    for (const QString &pattern : patterns)
        if (!pattern.trimmed().isEmpty())
            expressions.append(compile(pattern.trimmed()));
}

bool RedirectAllowList::allows(const QString &address) const {
    for (const QRegularExpression &expression : expressions)
        if (expression.match(address).hasMatch())
            return true;
    return false;
}
