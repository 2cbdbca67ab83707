#pragma once

#include "supabase/http/HttpClient.h"
#include "supabase/postgrest/CountMethod.h"
#include "supabase/postgrest/PostgrestFilterBuilder.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>
#include <memory>

namespace supabase {

// from(table): chooses the operation. Requests go to <rest url>/<table>, with Accept-Profile
// (reads) or Content-Profile (writes) set to the schema.
class PostgrestQueryBuilder {
public:
    PostgrestQueryBuilder(std::shared_ptr<HttpClient> http, QUrl tableUrl, QString schema);

    // GET (HEAD when head) ?select=<columns with whitespace outside quotes removed>;
    // count adds Prefer: count=<method>.
    PostgrestFilterBuilder select(const QString &columns = QStringLiteral("*"), bool head = false,
                                  CountMethod count = CountMethod::None) const;
    // POST with a JSON object or array body; an array adds columns="a","b".
    PostgrestFilterBuilder insert(const QJsonValue &values, CountMethod count = CountMethod::None) const;
    // PATCH with a JSON object body.
    PostgrestFilterBuilder update(const QJsonObject &values, CountMethod count = CountMethod::None) const;
    // DELETE.
    PostgrestFilterBuilder delete_(CountMethod count = CountMethod::None) const;

private:
    HttpRequest baseRequest(const QByteArray &method, bool write) const;

    std::shared_ptr<HttpClient> m_http;
    QUrl m_tableUrl;
    QString m_schema;
};

} // namespace supabase
