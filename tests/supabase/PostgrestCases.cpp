/*
 * Turns JSON case descriptions into Postgrest query builders and describes the request each one
 * would send. load reads a file holding an array of cases, build replays a case's operation and
 * chained calls on a client, and describe reduces the resulting request to method, query string
 * and headers.
 */
#include "PostgrestCases.h"

#include "supabase/http/HttpClient.h"
#include "supabase/postgrest/PostgrestClient.h"

#include <QFile>
#include <QJsonDocument>
#include <stdexcept>

namespace PostgrestCases {
namespace {

// Any value other than the three listed, including a missing "count" key, maps to
// CountMethod::None.
supabase::CountMethod countOf(const QJsonObject &testCase) {
    const QString count = testCase.value(QLatin1String("count")).toString();
    if (count == QLatin1String("exact")) {
        return supabase::CountMethod::Exact;
    }
    if (count == QLatin1String("planned")) {
        return supabase::CountMethod::Planned;
    }
    if (count == QLatin1String("estimated")) {
        return supabase::CountMethod::Estimated;
    }
    return supabase::CountMethod::None;
}

} // namespace

QJsonArray load(const char *path) {
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("cannot read ") + path);
    }
    // A file that is not a JSON array yields an empty array rather than an error, so no cases run.
    return QJsonDocument::fromJson(file.readAll()).array();
}

supabase::PostgrestFilterBuilder build(const QJsonObject &testCase) {
    // Nothing is sent: build only assembles the request, so the host is never contacted.
    const supabase::PostgrestClient client(QUrl(QStringLiteral("http://127.0.0.1/rest/v1")),
                                           std::make_shared<supabase::HttpClient>(QStringLiteral("key")));
    const auto from = client.from(testCase.value(QLatin1String("table")).toString());
    const QString op = testCase.value(QLatin1String("op")).toString();
    const auto count = countOf(testCase);
    // An op other than select, insert or update falls through to delete_.
    supabase::PostgrestFilterBuilder query =
        op == QLatin1String("select")   ? from.select(testCase.value(QLatin1String("columns")).toString(),
                                                      testCase.value(QLatin1String("head")).toBool(), count)
        : op == QLatin1String("insert") ? from.insert(testCase.value(QLatin1String("body")), count)
        : op == QLatin1String("update") ? from.update(testCase.value(QLatin1String("body")).toObject(), count)
                                        : from.delete_(count);
    // Each call is an array of a name followed by its arguments. For example ["eq","id","7"]
    // applies query.eq("id","7").
    for (const QJsonValue &callValue : testCase.value(QLatin1String("calls")).toArray()) {
        const QJsonArray call = callValue.toArray();
        const QString name = call.at(0).toString();
        // A missing or non-string argument reads as an empty string, so calls that take ints or
        // bools read call.at(n) directly instead.
        const QString a = call.at(1).toString();
        const QString b = call.at(2).toString();
        if (name == QLatin1String("eq")) {
            query.eq(a, b);
        } else if (name == QLatin1String("neq")) {
            query.neq(a, b);
        } else if (name == QLatin1String("ilike")) {
            query.ilike(a, b);
        } else if (name == QLatin1String("or")) {
            query.or_(a);
        } else if (name == QLatin1String("order")) {
            query.order(a, call.at(2).toBool());
        } else if (name == QLatin1String("limit")) {
            query.limit(call.at(1).toInt());
        } else if (name == QLatin1String("range")) {
            query.range(call.at(1).toInt(), call.at(2).toInt());
        } else if (name == QLatin1String("select")) {
            query.select(a);
        } else if (name == QLatin1String("in")) {
            QStringList values;
            for (const QJsonValue &value : call.at(2).toArray()) {
                values.append(value.toString());
            }
            query.in(a, values);
        } else {
            // Unknown call names throw, so a misspelled case fails instead of being quietly
            // skipped.
            throw std::runtime_error("unknown call " + name.toStdString());
        }
    }
    return query;
}

QJsonObject describe(const supabase::PostgrestFilterBuilder &query) {
    const supabase::HttpRequest request = query.request();
    QJsonObject headers;
    for (const auto &[name, value] : request.headers.entries()) {
        // Header names are lowercased so that cases can compare them without regard to case.
        headers.insert(QString::fromUtf8(name).toLower(), QString::fromUtf8(value));
    }
    return {{QStringLiteral("method"), QString::fromUtf8(request.method)},
            {QStringLiteral("query"), QString::fromLatin1(query.queryString())},
            {QStringLiteral("headers"), headers}};
}

} // namespace PostgrestCases
