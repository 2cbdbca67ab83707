#pragma once

#include "supabase/postgrest/PostgrestFilterBuilder.h"

#include <QJsonArray>
#include <QJsonObject>

// The table of query-builder calls in postgrest_cases.json: each case names a table, an operation
// and a list of chained calls, and holds the request postgrest-js builds for it under "expected".
namespace PostgrestCases {

QJsonArray load(const char *path);
// Replays a case's calls on our query builder.
supabase::PostgrestFilterBuilder build(const QJsonObject &testCase);
// {"method", "query", "headers" (lower-case names)} of a built request, for comparison with "expected".
QJsonObject describe(const supabase::PostgrestFilterBuilder &query);

} // namespace PostgrestCases
