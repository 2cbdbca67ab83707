/*
 * Compiles each configured glob into an anchored regular expression once, at construction, and
 * then allows an address when any one of them matches it whole; an empty or all-blank pattern list
 * allows nothing.
 */
#include "RedirectAllowList.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

QRegularExpression compile(const QString &pattern) {
    QString expression = u"\\A"_s;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        // Two stars are consumed together here, so "***" reads as "**" followed by "*".
        if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
            expression += u".*"_s;
            ++i;
        } else if (c == '*') {
            expression += u"[^./]*"_s;
        } else if (c == '?') {
            expression += u"[^./]"_s;
        } else {
            expression += QRegularExpression::escape(QString(c));
        }
    }
    expression += u"\\z"_s;
    // Without this option "**" would stop at a line break and the address would not match.
    return QRegularExpression(expression, QRegularExpression::DotMatchesEverythingOption);
}

} // namespace

// Patterns are trimmed, and blank ones skipped, so a stray space in configuration neither matches
// nothing-but-space nor widens a pattern.
RedirectAllowList::RedirectAllowList(const QStringList &patterns) {
    for (const QString &pattern : patterns)
        if (!pattern.trimmed().isEmpty())
            m_expressions.append(compile(pattern.trimmed()));
}

bool RedirectAllowList::allows(const QString &address) const {
    for (const QRegularExpression &expression : m_expressions)
        if (expression.match(address).hasMatch())
            return true;
    return false;
}

} // namespace plimzet::server
