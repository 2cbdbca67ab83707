#pragma once

#include "supabase/http/HttpClient.h"
#include "supabase/http/HttpRequest.h"
#include "supabase/postgrest/PostgrestResponse.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <utility>

namespace supabase {

// One PostgREST request being built: filters, modifiers, and execute(). Query parameters appear
// in the order of the calls, as postgrest-js writes them. A value type; each call returns *this.
class PostgrestFilterBuilder {
public:
    PostgrestFilterBuilder(std::shared_ptr<HttpClient> http, HttpRequest request,
                           QList<std::pair<QString, QString>> params);

    // <column>=<op>.<value>
    PostgrestFilterBuilder &filter(const QString &column, const QString &op, const QString &value);
    PostgrestFilterBuilder &eq(const QString &column, const QString &value);
    PostgrestFilterBuilder &neq(const QString &column, const QString &value);
    PostgrestFilterBuilder &gt(const QString &column, const QString &value);
    PostgrestFilterBuilder &gte(const QString &column, const QString &value);
    PostgrestFilterBuilder &lt(const QString &column, const QString &value);
    PostgrestFilterBuilder &lte(const QString &column, const QString &value);
    PostgrestFilterBuilder &like(const QString &column, const QString &pattern);
    PostgrestFilterBuilder &ilike(const QString &column, const QString &pattern);
    // is.null / is.true / is.false
    PostgrestFilterBuilder &is(const QString &column, const QString &value);
    // in.(a,b,"c,d"): values holding , ( ) are double-quoted.
    PostgrestFilterBuilder &in(const QString &column, const QStringList &values);
    // or=(<filters>) — e.g. "from_user.eq.x,to_user.eq.y"; referencedTable gives "<table>.or".
    PostgrestFilterBuilder &or_(const QString &filters, const QString &referencedTable = {});
    // order=<column>.asc|desc (appended with "," to an existing order).
    PostgrestFilterBuilder &order(const QString &column, bool ascending = true);
    PostgrestFilterBuilder &limit(int count);
    // offset=from&limit=to-from+1
    PostgrestFilterBuilder &range(int from, int to);
    // On a write: ask for the affected rows back (Prefer: return=representation, select=…).
    PostgrestFilterBuilder &select(const QString &columns = QStringLiteral("*"));
    // Accept: application/vnd.pgrst.object+json — the answer is one object.
    PostgrestFilterBuilder &single();

    // The query string exactly as postgrest-js writes it (URLSearchParams encoding).
    QByteArray queryString() const;
    // The request as it will be sent (before the HTTP client adds apikey/Authorization). QUrl
    // normalises "%7E" to its unreserved form "~"; every other byte is as in queryString().
    HttpRequest request() const;
    // Sends the request; non-2xx answers throw PostgrestError, transport failures NetworkError,
    // a body that is not JSON DecodingError.
    QCoro::Task<PostgrestResponse> execute() const;

private:
    void setParam(const QString &key, const QString &value);

    std::shared_ptr<HttpClient> m_http;
    HttpRequest m_request;
    QList<std::pair<QString, QString>> m_params;
};

} // namespace supabase
