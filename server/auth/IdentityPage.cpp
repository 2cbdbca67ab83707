/*
 * Renders the local sign-in form and the hand-back page as self-contained UTF-8 HTML that share
 * one inline stylesheet, and parses the urlencoded body the form posts back. render fills the form
 * from the page's fields, so a failed submission shows what was typed along with the error.
 * renderHandBack moves on at once through a meta refresh, with a link as fallback. parseForm turns
 * the posted body into a field map in which the first occurrence of a name wins.
 */
#include "IdentityPage.h"

#include <QUrl>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// The one stylesheet that both pages embed in their head. Because it is inline, the pages'
// Content-Security-Policy has to allow inline styles.
constexpr const char *kStyle = R"(<style>
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
       font: 15px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif; background: #f4f2fb; color: #1d1b26; }
main { background: #fff; border-radius: 14px; box-shadow: 0 6px 30px rgba(40, 20, 90, .12);
       padding: 28px 32px; width: 100%; max-width: 340px; }
h1 { font-size: 20px; margin: 0 0 4px; }
p.note { margin: 0 0 20px; color: #6b6880; font-size: 13px; }
label { display: block; font-weight: 600; font-size: 13px; margin: 14px 0 6px; }
input[type=email], input[type=text] { box-sizing: border-box; width: 100%; padding: 9px 11px; font: inherit;
       border: 1px solid #d6d2e6; border-radius: 8px; }
input:focus { outline: 2px solid #7c5cff; border-color: transparent; }
.buttons { display: flex; flex-direction: row-reverse; gap: 10px; margin-top: 22px; }
button { flex: 1; padding: 10px; font: inherit; font-weight: 600; border-radius: 8px; cursor: pointer; }
button.primary { background: #7c5cff; color: #fff; border: none; }
button.secondary { background: #fff; color: #1d1b26; border: 1px solid #d6d2e6; }
p.error { background: #fdecee; color: #a4122a; border-radius: 8px; padding: 8px 10px; margin: 0 0 8px; }
p.small { margin: 0; color: #6b6880; font-size: 13px; }
a { color: #7c5cff; }
</style>)";

} // namespace

QByteArray IdentityPage::render() const {
    // The error is escaped like every other value. The whole block is left out when there is no
    // error, so no empty alert is announced.
    const QString errorBlock = error.isEmpty()
                                   ? QString()
                                   : u"<p class=\"error\" role=\"alert\">%1</p>"_s.arg(error.toHtmlEscaped());
    // The multi-argument arg fills %1 to %6 in one pass, so a value that itself contains "%2" is
    // not substituted again. Each person- or config-supplied value is HTML-escaped first; only the
    // fixed stylesheet goes in unescaped.
    const QString page = uR"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sign in with %1</title>
%6
</head>
<body>
<main>
<h1>Sign in with %1</h1>
<p class="note">This server signs you in itself, standing in for %1. Enter the e-mail address and name to use.</p>
%2<form method="post" action="%3">
<label for="email">E-mail address</label>
<input id="email" name="email" type="email" autocomplete="email" value="%4" autofocus>
<label for="name">Name</label>
<input id="name" name="name" type="text" autocomplete="name" value="%5">
<div class="buttons">
<button class="primary" type="submit" name="continue" value="1">Continue</button>
<button class="secondary" type="submit" name="cancel" value="1" formnovalidate>Cancel</button>
</div>
</form>
</main>
</body>
</html>
)"_s.arg(providerName.toHtmlEscaped(), errorBlock, action.toHtmlEscaped(), email.toHtmlEscaped(),
         name.toHtmlEscaped(), QString::fromLatin1(kStyle));
    return page.toUtf8();
}

QByteArray IdentityPage::renderHandBack(const QString &next, bool cancelled) {
    // Title and note are fixed strings, so they go into the page unescaped.
    const QString title = cancelled ? u"Sign-in cancelled"_s : u"Back to Plimzet"_s;
    const QString note =
        cancelled ? u"Nothing was signed in. Return to Plimzet; you can close this tab."_s
                  : u"Plimzet finishes signing you in. Return to Plimzet; you can close this tab."_s;
    // next lands inside attribute values and is escaped for that. The refresh delay of 0 sends the
    // browser on at once.
    const QString page = uR"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="refresh" content="0; url=%3">
<title>%1</title>
%4
</head>
<body>
<main>
<h1>%1</h1>
<p class="note">%2</p>
<p class="small">Plimzet did not open? <a href="%3">Open Plimzet</a></p>
</main>
</body>
</html>
)"_s.arg(title, note, next.toHtmlEscaped(), QString::fromLatin1(kStyle));
    return page.toUtf8();
}

QHash<QString, QString> IdentityPage::parseForm(const QByteArray &body) {
    QHash<QString, QString> fields;
    // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped.
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        // A pair without '=' becomes a key with an empty value, so a bare "cancel" still counts as
        // present.
        QByteArray key = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // '+' becomes a space before percent-decoding, so a literal plus must arrive as %2B to
        // survive. For example, "a+b%2Bc" decodes to "a b+c".
        const QString decodedKey = QUrl::fromPercentEncoding(key.replace('+', ' '));
        // Later repeats of a name are dropped: "email=a&email=b" yields "a".
        if (!fields.contains(decodedKey))
            fields.insert(decodedKey, QUrl::fromPercentEncoding(value.replace('+', ' ')));
    }
    return fields;
}

} // namespace plimzet::server
