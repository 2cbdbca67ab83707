/*
 * Checks raw request bytes against the HTTP/1.1 grammar. The request reader calls these while
 * parsing heads and chunked bodies, and a failed check there becomes a 400.
 */
#include "HttpSyntax.h"

#include <limits>

namespace plimzet::server::HttpSyntax {

namespace {

bool isTchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a non-hex byte; chunkSize ends its digit run at the first one.
    return -1;
}

} // namespace

bool isToken(QByteArrayView text) {
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTchar(c))
            return false;
    }
    return true;
}

bool isFieldValue(QByteArrayView value) {
    for (char c : value) {
        // Compared as unsigned, so bytes 0x80 and above, which are negative as char, pass instead
        // of counting as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f)
            return false;
    }
    return true;
}

QByteArrayView trimOws(QByteArrayView text) {
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

std::optional<qint64> contentLength(const QList<QByteArray> &values) {
    std::optional<qint64> length;
    for (const QByteArray &raw : values) {
        const QByteArrayView value = trimOws(raw);
        // At most 18 digits keeps the value below 10^18, inside qint64, so the loop cannot
        // overflow. An empty list also gives nullopt, since nothing sets length.
        if (value.isEmpty() || value.size() > 18)
            return std::nullopt;
        qint64 parsed = 0;
        for (char c : value) {
            if (c < '0' || c > '9')
                return std::nullopt;
            parsed = parsed * 10 + (c - '0');
        }
        // Repeated lines must agree: {"5","5"} gives 5 and {"5","6"} gives nullopt.
        if (length && *length != parsed)
            return std::nullopt;
        length = parsed;
    }
    return length;
}

std::optional<quint64> chunkSize(QByteArrayView line) {
    qsizetype digits = 0;
    quint64 size = 0;
    while (digits < line.size() && hexValue(line[digits]) >= 0) {
        // Checked before multiplying: once size exceeds (2^64-1-15)/16, one more digit could pass
        // 64 bits.
        if (size > (std::numeric_limits<quint64>::max() - 15) / 16)
            return std::nullopt; // beyond 64 bits
        size = size * 16 + hexValue(line[digits]);
        ++digits;
    }
    if (digits == 0)
        return std::nullopt;
    const QByteArrayView extensions = trimOws(line.sliced(digits));
    // Only extensions may follow the digits: "1a;name=x" gives 26, while "1a x" and " 1a" are
    // refused.
    if (!extensions.isEmpty() && (extensions.front() != ';' || !isFieldValue(extensions)))
        return std::nullopt;
    return size;
}

bool isFieldLine(QByteArrayView line) {
    const qsizetype colon = line.indexOf(':');
    return colon > 0 && isToken(line.first(colon)) && isFieldValue(line.sliced(colon + 1));
}

bool hasToken(QByteArrayView value, QByteArrayView token) {
    for (const QByteArray &part : value.toByteArray().split(',')) {
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace plimzet::server::HttpSyntax
