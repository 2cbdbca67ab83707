/*
 * Builds the query strings for PostgREST requests. encode percent-encodes one key or value,
 * encodeQuery joins pairs into "k=v&k=v", and cleanColumns strips a select list before it is
 * encoded.
 */
#include "supabase/postgrest/QueryEncoding.h"

namespace supabase {

QByteArray QueryEncoding::encode(const QString &text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '*' || byte == '-' || byte == '.' || byte == '_') {
            out.append(c);
        } else if (byte == ' ') {
            out.append('+');
        } else {
            out.append('%');
            // High nibble first, then low nibble: '/' is byte 0x2F and becomes "%2F".
            out.append(hex[byte >> 4]);
            out.append(hex[byte & 0x0F]);
        }
    }
    return out;
}

QByteArray QueryEncoding::encodeQuery(const QList<std::pair<QString, QString>> &params) {
    QByteArray out;
    for (const auto &[key, value] : params) {
        // The separator goes only between pairs, so an empty list gives an empty array.
        if (!out.isEmpty()) {
            out.append('&');
        }
        out.append(encode(key));
        out.append('=');
        out.append(encode(value));
    }
    return out;
}

QString QueryEncoding::cleanColumns(const QString &columns) {
    QString out;
    bool quoted = false;
    for (const QChar c : columns) {
        // The space test runs before the quote toggle, so a space inside quotes is kept: `id,
        // "first name"` becomes `id,"first name"`.
        if (c.isSpace() && !quoted) {
            continue;
        }
        // The quote character itself is kept. An unmatched quote keeps every later space.
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
        }
        out.append(c);
    }
    return out;
}

} // namespace supabase
