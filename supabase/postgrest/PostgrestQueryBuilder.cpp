/*
 * Starts PostgREST requests on one table URL. Each operation builds a base request with its method
 * and a schema profile header, optionally appends a count preference, and returns a
 * PostgrestFilterBuilder seeded with its first parameters. Reads send Accept-Profile. Writes send
 * Content-Profile plus a JSON Content-Type, and insert and update serialise their values compactly
 * into the body.
 */
#include "supabase/postgrest/PostgrestQueryBuilder.h"

#include "supabase/postgrest/QueryEncoding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace supabase {
namespace {

// None yields an empty array; addCount never calls this for None.
QByteArray countPreference(CountMethod count) {
    switch (count) {
    case CountMethod::Exact:
        return "count=exact";
    case CountMethod::Planned:
        return "count=planned";
    case CountMethod::Estimated:
        return "count=estimated";
    case CountMethod::None:
        break;
    }
    return {};
}

void addCount(HttpRequest &request, CountMethod count) {
    if (count != CountMethod::None) {
        // Appended rather than set, so a later select() on the filter builder adds
        // return=representation to the same Prefer field.
        request.headers.append("Prefer", countPreference(count));
    }
}

} // namespace

PostgrestQueryBuilder::PostgrestQueryBuilder(std::shared_ptr<HttpClient> http, QUrl tableUrl, QString schema)
    : m_http(std::move(http)), m_tableUrl(std::move(tableUrl)), m_schema(std::move(schema)) {}

HttpRequest PostgrestQueryBuilder::baseRequest(const QByteArray &method, bool write) const {
    HttpRequest request;
    request.method = method;
    request.url = m_tableUrl;
    // An empty schema sends no profile header.
    if (!m_schema.isEmpty()) {
        request.headers.set(write ? "Content-Profile" : "Accept-Profile", m_schema.toUtf8());
    }
    if (write) {
        request.headers.set("Content-Type", "application/json");
    }
    return request;
}

PostgrestFilterBuilder PostgrestQueryBuilder::select(const QString &columns, bool head,
                                                     CountMethod count) const {
    // HEAD keeps the same select parameter; run skips parsing the body of a HEAD answer.
    HttpRequest request = baseRequest(head ? "HEAD" : "GET", false);
    addCount(request, count);
    return PostgrestFilterBuilder(m_http, std::move(request),
                                  {{QStringLiteral("select"), QueryEncoding::cleanColumns(columns)}});
}

PostgrestFilterBuilder PostgrestQueryBuilder::insert(const QJsonValue &values, CountMethod count) const {
    HttpRequest request = baseRequest("POST", true);
    addCount(request, count);
    QList<std::pair<QString, QString>> params;
    // Each row's keys come in QJsonObject's sorted order: rows {"a":1} and {"b":2,"a":3} give
    // columns="a","b". A non-object row contributes no keys.
    if (values.isArray()) {
        // The union of the keys of every row, in first-seen order, each double-quoted.
        QStringList columns;
        for (const QJsonValue &row : values.toArray()) {
            const QStringList keys = row.toObject().keys();
            for (const QString &key : keys) {
                if (!columns.contains(key)) {
                    columns.append(key);
                }
            }
        }
        for (QString &column : columns) {
            column = QLatin1Char('"') + column + QLatin1Char('"');
        }
        params.append({QStringLiteral("columns"), columns.join(QLatin1Char(','))});
        request.body = QJsonDocument(values.toArray()).toJson(QJsonDocument::Compact);
    } else {
        // A value that is neither an array nor an object serialises as {}, since toObject() then
        // returns an empty object.
        request.body = QJsonDocument(values.toObject()).toJson(QJsonDocument::Compact);
    }
    return PostgrestFilterBuilder(m_http, std::move(request), std::move(params));
}

PostgrestFilterBuilder PostgrestQueryBuilder::update(const QJsonObject &values, CountMethod count) const {
    HttpRequest request = baseRequest("PATCH", true);
    addCount(request, count);
    request.body = QJsonDocument(values).toJson(QJsonDocument::Compact);
    // Update and delete start with no parameters, so only filters added afterwards limit which
    // rows are affected.
    return PostgrestFilterBuilder(m_http, std::move(request), {});
}

PostgrestFilterBuilder PostgrestQueryBuilder::delete_(CountMethod count) const {
    HttpRequest request = baseRequest("DELETE", true);
    addCount(request, count);
    return PostgrestFilterBuilder(m_http, std::move(request), {});
}

} // namespace supabase
