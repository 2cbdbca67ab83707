// Decoding of one history answer: 20 plimzet rows with both profiles embedded, from the bytes
// of the HTTP body to the list of records, as PlimzetService::listRecent does it.
#include "records/JsonFields.h"
#include "records/PlimzetWithProfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <benchmark/benchmark.h>

using namespace plimzet;

namespace {

// The item and rows/s counters multiply iterations by this, so it must equal the number of rows
// historyAnswer builds.
constexpr int rowsPerAnswer = 20;

// The display name is the handle upper-cased, so the two profiles differ in every field but
// created_at.
QJsonObject profile(const QString &id, const QString &handle) {
    return {{"id", id},
            {"handle", handle},
            {"display_name", handle.toUpper()},
            {"avatar_url", "https://lh3.example.com/a/" + handle + "=s96-c"},
            {"created_at", "2026-12-01T09:15:42.123456+00:00"}};
}

// Built once per benchmark, as compact JSON; rows alternate sender and receiver and vary emoji,
// style and time, so the decoder is not fed twenty identical rows.
QByteArray historyAnswer() {
    const QString me = "6f1c2a4e-0b7d-4d2e-9a51-3c8e7f0a1b2c";
    const QString friendId = "0a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d";
    const QStringList styles{"rain", "rise", "left", "right", "burst"};
    QJsonArray rows;
    for (int i = 0; i < rowsPerAnswer; ++i) {
        const bool sent = i % 2 == 0;
        // The row index, zero-padded to 8 digits, starts the id, e.g. i = 7 gives 00000007-1111-…;
        // created_at's minute is 59 - i, so row 0 is the newest (14:59) and row 19 the oldest
        // (14:40).
        rows.append(QJsonObject{
            {"id", QStringLiteral("%1-1111-4111-8111-111111111111").arg(i, 8, 10, QChar('0'))},
            {"from_user", sent ? me : friendId},
            {"to_user", sent ? friendId : me},
            {"emoji", i % 3 ? "🎉" : "👩‍👩‍👧"},
            {"settings",
             QJsonObject{{"intensity", "large"}, {"duration", "short"}, {"style", styles[i % 5]}}},
            {"created_at", QStringLiteral("2026-12-11T14:%1:07.52+00:00").arg(59 - i, 2, 10, QChar('0'))},
            {"from_profile", sent ? profile(me, "alice") : profile(friendId, "bob_the_builder")},
            {"to_profile", sent ? profile(friendId, "bob_the_builder") : profile(me, "alice")},
        });
    }
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

void BM_DecodeHistoryAnswer(benchmark::State &state) {
    const QByteArray body = historyAnswer();
    for (auto _ : state) {
        // Parsing runs inside the timed loop, so this measures the whole path from body bytes to
        // records.
        const QJsonArray rows = QJsonDocument::fromJson(body).array();
        QList<PlimzetWithProfiles> history = JsonFields::decodeList<PlimzetWithProfiles>(rows);
        benchmark::DoNotOptimize(history);
    }
    state.SetItemsProcessed(state.iterations() * rowsPerAnswer);
    // The byte rate is for the compact body size, the same text on every iteration.
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["rows/s"] =
        benchmark::Counter(double(state.iterations() * rowsPerAnswer), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeHistoryAnswer);

void BM_DecodeHistoryRowsOnly(benchmark::State &state) {
    // Parsed once outside the loop, so the gap to BM_DecodeHistoryAnswer is the cost of
    // QJsonDocument::fromJson alone.
    const QJsonArray rows = QJsonDocument::fromJson(historyAnswer()).array();
    for (auto _ : state) {
        QList<PlimzetWithProfiles> history = JsonFields::decodeList<PlimzetWithProfiles>(rows);
        benchmark::DoNotOptimize(history);
    }
    state.counters["rows/s"] =
        benchmark::Counter(double(state.iterations() * rowsPerAnswer), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeHistoryRowsOnly);

} // namespace

BENCHMARK_MAIN();
