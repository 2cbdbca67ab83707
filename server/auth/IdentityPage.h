#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace plimzet::server {

// The page of the local identity provider: a form with the fields "email" and "name" that posts
// back to the page's own address, a submit button named "continue" and a Cancel button named
// "cancel". Plain HTML with inline CSS and no outside resources. A browser that submitted it sees
// the hand-back page; a program gets the plain redirect.
class IdentityPage {
public:
    QString providerName; // "Google", "Apple"
    QString action;       // the page's own address (path and query)
    QString email;        // values to show again after a failed submission
    QString name;
    QString error; // shown above the form when not empty

    QByteArray render() const;
    // What a browser shows once the page has handed it back: the sign-in goes on at `next` (the
    // callback, and from there the app's own address) at once, and the page tells the person to
    // return to the app and close the tab, with no form left to submit a second time.
    static QByteArray renderHandBack(const QString &next, bool cancelled);

    // The fields of an application/x-www-form-urlencoded body ('+' and %XX decoded); the first of
    // repeated names wins.
    static QHash<QString, QString> parseForm(const QByteArray &body);
};

} // namespace plimzet::server
