/*
 * Accumulates PostgREST query parameters as ordered key/value pairs on top of a base request.
 * request() encodes them into the URL, and execute() hands that request to run. Filters always
 * append, so the same column can appear in several parameters. Modifiers such as limit, offset,
 * order and select go through setParam and keep one entry each. run throws on non-2xx answers,
 * parses the body as JSON, and reads a count from Content-Range only when the request's Prefer
 * header asked for one.
 */
#include "supabase/postgrest/PostgrestFilterBuilder.h"

#include "supabase/DecodingError.h"
#include "supabase/postgrest/PostgrestError.h"
#include "supabase/postgrest/QueryEncoding.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace supabase {
namespace {

QCoro::Task<PostgrestResponse> run(std::shared_ptr<HttpClient> http, HttpRequest request) {
    // send receives a copy, because the request's method and Prefer header are still read below;
    // transport failures propagate from send unchanged.
    const HttpResponse response = co_await http->send(request);
    if (!response.ok()) {
        throw PostgrestError::fromResponse(response.status, response.body);
    }
    PostgrestResponse result;
    result.status = response.status;
    // HEAD answers and empty bodies leave data unset instead of failing the JSON parse.
    if (request.method != "HEAD" && !response.body.isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            throw DecodingError(QStringLiteral("PostgREST answer is not JSON: ") + parseError.errorString());
        }
        result.data = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }
    // The count is read only when one was asked for, as postgrest-js does.
    static const QRegularExpression countPreference(QStringLiteral("count=(exact|planned|estimated)"));
    // A missing Prefer header reads as an empty string, which never matches, so no count is read.
    const QString prefer = QString::fromUtf8(request.headers.value("Prefer").value_or(QByteArray()));
    const auto contentRange = response.headers.value("Content-Range");
    if (countPreference.match(prefer).hasMatch() && contentRange) {
        const QList<QByteArray> parts = contentRange->split('/');
        bool ok = false;
        // Without a slash ok stays false, so count is also left unset.
        const qint64 count = parts.size() > 1 ? parts[1].trimmed().toLongLong(&ok) : 0;
        if (ok) {
            result.count = count;
        }
    }
    co_return result;
}

} // namespace

PostgrestFilterBuilder::PostgrestFilterBuilder(std::shared_ptr<HttpClient> http, HttpRequest request,
                                               QList<std::pair<QString, QString>> params)
    : m_http(std::move(http)), m_request(std::move(request)), m_params(std::move(params)) {}

void PostgrestFilterBuilder::setParam(const QString &key, const QString &value) {
    // URLSearchParams.set: replace the first occurrence in place, drop the others.
    bool replaced = false;
    // Uses an explicit iterator because erase invalidates it. For example, limit=1, a=x, limit=2
    // with setParam("limit","5") becomes limit=5, a=x.
    for (auto it = m_params.begin(); it != m_params.end();) {
        if (it->first == key) {
            if (replaced) {
                it = m_params.erase(it);
                continue;
            }
            it->second = value;
            replaced = true;
        }
        ++it;
    }
    // A new key goes to the end, so it lands after filters that were added earlier.
    if (!replaced) {
        m_params.append({key, value});
    }
}

PostgrestFilterBuilder &PostgrestFilterBuilder::filter(const QString &column, const QString &op,
                                                       const QString &value) {
    // filter("age","gte","18") appends age=gte.18; escaping happens only later, in queryString().
    m_params.append({column, op + QLatin1Char('.') + value});
    return *this;
}

PostgrestFilterBuilder &PostgrestFilterBuilder::eq(const QString &column, const QString &value) {
    return filter(column, QStringLiteral("eq"), value);
}

PostgrestFilterBuilder &PostgrestFilterBuilder::neq(const QString &column, const QString &value) {
    return filter(column, QStringLiteral("neq"), value);
}

PostgrestFilterBuilder &PostgrestFilterBuilder::gt(const QString &column, const QString &value) {
    return filter(column, QStringLiteral("gt"), value);
}

PostgrestFilterBuilder &PostgrestFilterBuilder::gte(const QString &column, const QString &value) {
    return filter(column, QStringLiteral("gte"), value);
}

PostgrestFilterBuilder &PostgrestFilterBuilder::lt(const QString &column, const QString &value) {
    return filter(column, QStringLiteral("lt"), value);
}

PostgrestFilterBuilder &PostgrestFilterBuilder::lte(const QString &column, const QString &value) {
    return filter(column, QStringLiteral("lte"), value);
}

PostgrestFilterBuilder &PostgrestFilterBuilder::like(const QString &column, const QString &pattern) {
    return filter(column, QStringLiteral("like"), pattern);
}

PostgrestFilterBuilder &PostgrestFilterBuilder::ilike(const QString &column, const QString &pattern) {
    return filter(column, QStringLiteral("ilike"), pattern);
}

PostgrestFilterBuilder &PostgrestFilterBuilder::is(const QString &column, const QString &value) {
    return filter(column, QStringLiteral("is"), value);
}

PostgrestFilterBuilder &PostgrestFilterBuilder::in(const QString &column, const QStringList &values) {
    static const QRegularExpression reserved(QStringLiteral("[,()]"));
    QStringList cleaned;
    for (const QString &value : values) {
        // Quoting keeps a value with a comma or parenthesis as one list item. Duplicates are
        // dropped after quoting, in first-seen order: {"a","b,c","a"} gives in.(a,"b,c").
        const QString item = value.contains(reserved) ? QLatin1Char('"') + value + QLatin1Char('"') : value;
        if (!cleaned.contains(item)) {
            cleaned.append(item);
        }
    }
    return filter(column, QStringLiteral("in"),
                  QLatin1Char('(') + cleaned.join(QLatin1Char(',')) + QLatin1Char(')'));
}

PostgrestFilterBuilder &PostgrestFilterBuilder::or_(const QString &filters, const QString &referencedTable) {
    // With referencedTable "t" the key becomes "t.or"; the filters text is wrapped in parentheses
    // but otherwise passed as given.
    const QString key =
        referencedTable.isEmpty() ? QStringLiteral("or") : referencedTable + QStringLiteral(".or");
    m_params.append({key, QLatin1Char('(') + filters + QLatin1Char(')')});
    return *this;
}

PostgrestFilterBuilder &PostgrestFilterBuilder::order(const QString &column, bool ascending) {
    QString value = column + (ascending ? QStringLiteral(".asc") : QStringLiteral(".desc"));
    // Only the first order entry is read, and its value is put in front: order("a") then
    // order("b", false) gives order=a.asc,b.desc.
    for (const auto &[key, existing] : std::as_const(m_params)) {
        if (key == QLatin1String("order")) {
            value = existing + QLatin1Char(',') + value;
            break;
        }
    }
    setParam(QStringLiteral("order"), value);
    return *this;
}

PostgrestFilterBuilder &PostgrestFilterBuilder::limit(int count) {
    setParam(QStringLiteral("limit"), QString::number(count));
    return *this;
}

PostgrestFilterBuilder &PostgrestFilterBuilder::range(int from, int to) {
    setParam(QStringLiteral("offset"), QString::number(from));
    // Both bounds are inclusive, so range(0, 9) sets offset=0 and limit=10; a later limit() call
    // replaces this limit.
    setParam(QStringLiteral("limit"), QString::number(to - from + 1));
    return *this;
}

PostgrestFilterBuilder &PostgrestFilterBuilder::select(const QString &columns) {
    setParam(QStringLiteral("select"), QueryEncoding::cleanColumns(columns));
    // Appended, so a request that already asked for a count ends up with "Prefer: count=exact,
    // return=representation".
    m_request.headers.append("Prefer", "return=representation");
    return *this;
}

PostgrestFilterBuilder &PostgrestFilterBuilder::single() {
    // set replaces any Accept header the request already had.
    m_request.headers.set("Accept", "application/vnd.pgrst.object+json");
    return *this;
}

QByteArray PostgrestFilterBuilder::queryString() const {
    return QueryEncoding::encodeQuery(m_params);
}

HttpRequest PostgrestFilterBuilder::request() const {
    HttpRequest request = m_request;
    // With no parameters the base URL's query is kept; otherwise it is replaced by the encoded
    // query.
    if (!m_params.isEmpty()) {
        request.url.setQuery(QString::fromLatin1(queryString()), QUrl::StrictMode);
    }
    return request;
}

QCoro::Task<PostgrestResponse> PostgrestFilterBuilder::execute() const {
    // The request is taken as it stands now, so later calls on the builder do not affect an
    // execute already started.
    return run(m_http, request());
}

} // namespace supabase
