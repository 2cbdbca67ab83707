/*
 * Builds handler answers and writes them to the wire. The factories fill status, Content-Type or
 * Location and body, and setHeader edits the header list afterwards. serialize runs only once the
 * connection knows whether the answer is its last, and it owns the framing: it drops any
 * Content-Length or Connection a handler set and writes its own.
 */
#include "HttpResponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives the status line its reason phrase; an unlisted code falls back by class, so 418 gives
// "Client Error" and 299 gives "OK".
const char *reason(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 416:
        return "Range Not Satisfiable";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return status < 300   ? "OK"
               : status < 400 ? "Redirect"
               : status < 500 ? "Client Error"
                              : "Server Error";
    }
}

} // namespace

// Replaces the value of the first header whose name matches case-insensitively, keeping that
// entry's own spelling of the name; otherwise appends a new entry.
HttpResponse &HttpResponse::setHeader(const QByteArray &name, const QByteArray &value) {
    for (auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return *this;
        }
    }
    headers.append({name, value});
    return *this;
}

HttpResponse HttpResponse::json(int status, const QJsonValue &value) {
    QByteArray body;
    // QJsonDocument holds only an object or an array, so a scalar is wrapped in a one-element
    // array and the brackets are cut off: 42 becomes "[42]" and then "42".
    if (value.isObject())
        body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    else if (value.isArray())
        body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        body = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).sliced(1);
    return text(status, body, "application/json; charset=utf-8");
}

HttpResponse HttpResponse::text(int status, const QByteArray &body, const QByteArray &contentType) {
    HttpResponse response;
    response.status = status;
    // Content-Type goes straight into the list, so a later setHeader("Content-Type", ...) replaces
    // it instead of adding a second one.
    response.headers.append({"Content-Type", contentType});
    response.body = body;
    return response;
}

HttpResponse HttpResponse::html(int status, const QByteArray &body) {
    return text(status, body, "text/html; charset=utf-8");
}

HttpResponse HttpResponse::redirect(const QUrl &location, int status) {
    HttpResponse response;
    response.status = status;
    response.headers.append({"Location", location.toEncoded()});
    return response;
}

HttpResponse HttpResponse::noContent() {
    HttpResponse response;
    response.status = 204;
    return response;
}

QByteArray HttpResponse::serialize(bool headRequest, bool close) const {
    QByteArray out;
    out.reserve(256 + body.size());
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += ' ';
    out += reason(status);
    out += "\r\n";
    for (const auto &[name, value] : headers) {
        // Handler values for these two are dropped so the framing written below always matches the
        // body and the close decision.
        if (name.compare("content-length", Qt::CaseInsensitive) == 0 ||
            name.compare("connection", Qt::CaseInsensitive) == 0)
            continue;
        out += name;
        out += ": ";
        if (value.contains('\r') || value.contains('\n'))
            out += QByteArray(value).replace('\r', ' ').replace('\n', ' ');
        else
            out += value;
        out += "\r\n";
    }
    // 1xx, 204 and 304 carry neither body nor Content-Length; a HEAD answer still states the
    // length of the body it would have had, e.g. "Content-Length: 5" with nothing after the blank
    // line.
    const bool noBody = status == 204 || status == 304 || status < 200;
    if (!noBody) {
        out += "Content-Length: ";
        out += QByteArray::number(body.size());
        out += "\r\n";
    }
    if (close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (!headRequest && !noBody)
        out += body;
    return out;
}

} // namespace plimzet::server
