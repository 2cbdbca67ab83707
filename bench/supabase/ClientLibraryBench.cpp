/*
 * Measures three pieces of the client library with Google Benchmark: building a PostgREST request
 * for a filtered select with embedded rows, decoding one Realtime frame into a PhoenixMessage, and
 * turning a token response body into a Session. Each benchmark prepares its input once, before the
 * timed loop, so only the call under test is repeated. DoNotOptimize keeps each result alive, so
 * the compiler cannot drop the work. The BENCHMARK macros register the three functions, and main
 * runs them inside a QCoreApplication.
 */
#include "supabase/auth/Session.h"
#include "supabase/postgrest/PostgrestClient.h"
#include "supabase/realtime/PhoenixMessage.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <benchmark/benchmark.h>

using namespace supabase;

namespace {

// One fixed id serves both the or-filter of the query and the user id in the session body, so both
// benchmarks work on the same id.
const QString kMe = QStringLiteral("3f1c2b7a-5d4e-4c3b-9a21-0000000000aa");

// The friend-request list query of the app: select with two embedded profiles, or-filter, eq, order.
void BM_BuildFriendRequestsQuery(benchmark::State &state) {
    // The client is constructed once, outside the loop, so each iteration measures only building
    // the query and not setting up the client.
    const PostgrestClient client(QUrl(QStringLiteral("http://127.0.0.1:54321/rest/v1")),
                                 std::make_shared<HttpClient>(QStringLiteral("key")));
    // Profiles are embedded twice, each under an alias and qualified by a foreign-key name
    // (PostgREST's alias:table!fkey(columns) form), because friend_requests refers to profiles
    // through two columns. This gives select() a long, nested string to handle.
    const QString columns = QStringLiteral(
        "id, from_user, to_user, status, created_at, responded_at, "
        "from_profile:profiles!friend_requests_from_user_fkey(id, handle, display_name, avatar_url, "
        "created_at), "
        "to_profile:profiles!friend_requests_to_user_fkey(id, handle, display_name, avatar_url, created_at)");
    // Each iteration starts a new query from from(), so filters added in earlier iterations never
    // pile up on the measured object.
    for (auto _ : state) {
        auto query = client.from(QStringLiteral("friend_requests")).select(columns);
        // or_ takes PostgREST's comma-separated condition list: rows where from_user or to_user
        // equals kMe. eq then narrows them to pending requests.
        query.or_(QStringLiteral("from_user.eq.") + kMe + QStringLiteral(",to_user.eq.") + kMe)
            .eq(QStringLiteral("status"), QStringLiteral("pending"))
            .order(QStringLiteral("created_at"), false);
        // The timed work ends with request(). Passing its result to DoNotOptimize keeps the
        // builder calls from being optimised away.
        benchmark::DoNotOptimize(query.request());
    }
}
BENCHMARK(BM_BuildFriendRequestsQuery);

// One postgres_changes frame carrying a plimzet row, as the server sends it (vsn 2.0.0).
void BM_DecodeRealtimeInsert(benchmark::State &state) {
    // The frame is a five-element JSON array in the Phoenix array form: join ref, ref, topic,
    // event and payload. Its payload carries the column types and the inserted record, including a
    // nested jsonb settings object.
    const QByteArray frame =
        R"([null,null,"realtime:plimzets:to:u","postgres_changes",{"ids":[38214],"data":{"schema":"public",)"
        R"("table":"plimzets","commit_timestamp":"2026-01-01T12:00:00.123Z","type":"INSERT","columns":[)"
        R"({"name":"id","type":"uuid"},{"name":"from_user","type":"uuid"},{"name":"to_user","type":"uuid"},)"
        R"({"name":"emoji","type":"text"},{"name":"settings","type":"jsonb"},{"name":"created_at","type":"timestamptz"}],)"
        R"("record":{"id":"5b1e9c1e-0000-4000-8000-000000000001","from_user":"3f1c2b7a-5d4e-4c3b-9a21-0000000000aa",)"
        R"("to_user":"8e2d4c6b-1a3f-4b5c-8d7e-0000000000bb","emoji":"🎉","settings":{"intensity":"medium",)"
        R"("duration":"brief","style":"rain"},"created_at":"2026-01-01T12:00:00.123+00:00"},"errors":null}}])";
    for (auto _ : state) {
        // The version string given with the frame is the one the comment above names for this
        // format.
        benchmark::DoNotOptimize(PhoenixMessage::decode(frame, QStringLiteral("2.0.0")));
    }
    // Byte counting lets the library report throughput. It multiplies iterations by frame size, so
    // 10,000 iterations over an N-byte frame count 10,000·N bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.size());
}
BENCHMARK(BM_DecodeRealtimeInsert);

// A token response as the auth service answers a refresh.
void BM_DecodeSession(benchmark::State &state) {
    // The user object holds the fields a refresh response nests under "user", including a nested
    // user_metadata object.
    const QJsonObject user{
        {QStringLiteral("id"), kMe},
        {QStringLiteral("aud"), QStringLiteral("authenticated")},
        {QStringLiteral("role"), QStringLiteral("authenticated")},
        {QStringLiteral("email"), QStringLiteral("ann@example.test")},
        {QStringLiteral("user_metadata"), QJsonObject{{QStringLiteral("full_name"), QStringLiteral("Ann")}}},
        {QStringLiteral("created_at"), QStringLiteral("2026-01-01T00:00:00Z")},
        {QStringLiteral("updated_at"), QStringLiteral("2026-01-01T00:00:00Z")}};
    // The body is serialized once to compact bytes. Each iteration then pays for
    // QJsonDocument::fromJson as well as Session::fromJson, and the 600-character access token is
    // the largest value to copy.
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("access_token"), QString(600, QLatin1Char('a'))},
                                  {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                  {QStringLiteral("expires_in"), 3600},
                                  {QStringLiteral("expires_at"), 1900000000},
                                  {QStringLiteral("refresh_token"), QStringLiteral("r1x2y3z4")},
                                  {QStringLiteral("user"), user}})
            .toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        // The second argument is a fixed number, not the clock, so every iteration decodes with
        // the same input.
        benchmark::DoNotOptimize(Session::fromJson(QJsonDocument::fromJson(body).object(), 1800000000));
    }
}
BENCHMARK(BM_DecodeSession);

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // The QCoreApplication above exists for the whole run. Initialize removes the flags the
    // benchmark library knows from argc/argv, and RunSpecifiedBenchmarks then runs the registered
    // benchmarks that match any filter given.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
