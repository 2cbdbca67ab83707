#pragma once

#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace plimzet::server {

// The addresses a sign-in may return to. Patterns are globs: "**" matches anything, "*" anything
// but "." and "/", "?" one character other than those; everything else matches itself. An
// address is allowed when one whole pattern matches the whole address.
class RedirectAllowList {
public:
    explicit RedirectAllowList(const QStringList &patterns);
    bool allows(const QString &address) const;

private:
    QList<QRegularExpression> m_expressions;
};

} // namespace plimzet::server
