/*
 * Entry point for PostgREST: it holds the base URL, the shared HttpClient and a schema that
 * defaults to "public". Each from() call yields a fresh query builder.
 */
#pragma once

#include "supabase/http/HttpClient.h"
#include "supabase/postgrest/PostgrestQueryBuilder.h"

#include <QString>
#include <QUrl>
#include <memory>

namespace supabase {

// Client of PostgREST at <project>/rest/v1.
class PostgrestClient {
public:
    PostgrestClient(QUrl restUrl, std::shared_ptr<HttpClient> http,
                    QString schema = QStringLiteral("public"));

    PostgrestQueryBuilder from(const QString &table) const;
    const QString &schema() const { return m_schema; }

private:
    QUrl m_restUrl;
    std::shared_ptr<HttpClient> m_http;
    QString m_schema;
};

} // namespace supabase
