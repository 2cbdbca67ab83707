#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <utility>

namespace supabase {

// application/x-www-form-urlencoded as URLSearchParams serialises it: space → "+", every byte
// of the UTF-8 form except A–Z a–z 0–9 * - . _ percent-encoded in upper-case hex.
class QueryEncoding {
public:
    static QByteArray encode(const QString &text);
    static QByteArray encodeQuery(const QList<std::pair<QString, QString>> &params);
    // A select list with the whitespace outside double quotes removed, as the official clients send it.
    static QString cleanColumns(const QString &columns);
};

} // namespace supabase
