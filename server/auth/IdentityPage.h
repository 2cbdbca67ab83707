#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace plimzet::server {

// The page of the local identity provider: a form with the fields "email" and "name" that posts
// back to the page's own address, a submit button named "continue" and a Cancel button named
// "cancel". Plain HTML with inline CSS and no outside resources.
class IdentityPage {
public:
    QString providerName; // "Google", "Apple"
    QString action;       // the page's own address (path and query)
    QString email;        // values to show again after a failed submission
    QString name;
    QString error; // shown above the form when not empty

    QByteArray render() const;

    // The fields of an application/x-www-form-urlencoded body ('+' and %XX decoded); the first of
    // repeated names wins.
    static QHash<QString, QString> parseForm(const QByteArray &body);
};

} // namespace plimzet::server
