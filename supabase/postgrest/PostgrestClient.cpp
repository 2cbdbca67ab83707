/*
 * Resolves a table name against the REST base URL and gives a query builder the shared HTTP client
 * and the schema.
 */
#include "supabase/postgrest/PostgrestClient.h"

namespace supabase {

PostgrestClient::PostgrestClient(QUrl restUrl, std::shared_ptr<HttpClient> http, QString schema)
    : m_restUrl(std::move(restUrl)), m_http(std::move(http)), m_schema(std::move(schema)) {}

PostgrestQueryBuilder PostgrestClient::from(const QString &table) const {
    QUrl url = m_restUrl;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/'))) {
        path += QLatin1Char('/');
    }
    url.setPath(path + table);
    return PostgrestQueryBuilder(m_http, url, m_schema);
}

} // namespace supabase
