/*
 * Builds form-encoded parameter strings and joins them onto a redirect address, either after its
 * existing query or as its whole fragment.
 */
#include "RedirectUrl.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

QByteArray RedirectUrl::encode(const Items &items) {
    QByteArray encoded;
    for (const auto &[name, value] : items) {
        if (!encoded.isEmpty())
            encoded += '&';
        // toPercentEncoding escapes all but unreserved characters, so a space becomes %20 and "&"
        // or "=" inside a value cannot split it.
        encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return encoded;
}

QUrl RedirectUrl::withQuery(QUrl url, const Items &items) {
    // The existing query is kept in its encoded form, e.g. "a=1" with items {b, "x y"} becomes
    // "a=1&b=x%20y".
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    const QByteArray added = encode(items);
    if (!query.isEmpty() && !added.isEmpty())
        query += '&';
    url.setQuery(QString::fromLatin1(query + added), QUrl::StrictMode);
    return url;
}

QUrl RedirectUrl::withFragment(QUrl url, const Items &items) {
    url.setFragment(QString::fromLatin1(encode(items)), QUrl::StrictMode);
    return url;
}

} // namespace plimzet::server
