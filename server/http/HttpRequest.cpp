/*
 * Reads an already parsed request: header lookups scan the name/value list in order and return the
 * first match, and query lookups split the raw query on '&' and decode each part only when asked,
 * so a malformed query costs nothing until a handler reads it.
 */
#include "HttpRequest.h"

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// '+' becomes a space before percent decoding, so an encoded plus survives: "a+b%2Bc" decodes to
// "a b+c".
QString decodeComponent(QByteArrayView raw) {
    QByteArray bytes = raw.toByteArray();
    bytes.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const {
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

std::optional<QString> HttpRequest::queryValue(QStringView name) const {
    for (const QByteArray &part : rawQuery.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        const QByteArrayView key = eq < 0 ? QByteArrayView(part) : QByteArrayView(part).first(eq);
        // A part with no '=' yields an empty string rather than nullopt: in "flag&x=1",
        // queryValue("flag") is present and empty.
        if (decodeComponent(key) == name)
            return eq < 0 ? QString() : decodeComponent(QByteArrayView(part).sliced(eq + 1));
    }
    return std::nullopt;
}

QList<std::pair<QString, QString>> HttpRequest::queryItems() const {
    QList<std::pair<QString, QString>> items;
    for (const QByteArray &part : rawQuery.split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype eq = part.indexOf('=');
        if (eq < 0)
            items.append({decodeComponent(part), QString()});
        else
            items.append({decodeComponent(QByteArrayView(part).first(eq)),
                          decodeComponent(QByteArrayView(part).sliced(eq + 1))});
    }
    return items;
}

} // namespace plimzet::server
