/*
 * Builds one access-log line per exchange and writes it only when info level is enabled for the
 * access category, so a disabled log costs no formatting.
 */
#include "AccessLog.h"

#include "Logging.h"

#include <QUrl>

namespace plimzet::server::AccessLog {

QByteArray line(const HttpServer::Exchange &exchange) {
    // A missing method or path prints as "-", so every line keeps the same fields.
    QByteArray out = exchange.method.isEmpty() ? QByteArray("-") : exchange.method;
    out += ' ';
    out +=
        exchange.path.isEmpty() ? QByteArray("-") : QUrl::toPercentEncoding(exchange.path, "/:@!$&'()*+,;=~");
    if (!exchange.rawQuery.isEmpty()) {
        QByteArrayList names;
        for (const QByteArray &pair : exchange.rawQuery.split('&')) {
            const qsizetype equals = pair.indexOf('=');
            const QByteArray name = equals < 0 ? pair : pair.first(equals);
            // Example: "a=1&&=x&b" keeps the names a and b. Empty names are dropped, and each kept
            // name is decoded and then re-encoded, so stray bytes show as %XX.
            if (!name.isEmpty())
                names.append(QUrl::toPercentEncoding(QUrl::fromPercentEncoding(name), "%"));
        }
        out += '?' + names.join('&');
    }
    // Seconds become milliseconds with one decimal: 0.0032 prints as "3.2 ms".
    out += ' ' + QByteArray::number(exchange.status) + ' ' +
           QByteArray::number(exchange.seconds * 1000, 'f', 1) + " ms";
    return out;
}

void write(const HttpServer::Exchange &exchange) {
    if (lcAccess().isInfoEnabled())
        qCInfo(lcAccess, "%s", line(exchange).constData());
}

} // namespace plimzet::server::AccessLog
