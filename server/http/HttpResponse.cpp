#include "HttpResponse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace plimzet::server {

using namespace Qt::Literals::StringLiterals;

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

} // namespace plimzet::server
