#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

struct pg_conn;

// A blocking libpq connection for direct SQL in tests (by default the test cluster's superuser).
// Parameters are sent separately from the SQL text; results are text, NULL is nullopt.
class TestDb {
public:
    using Row = QList<std::optional<QByteArray>>;

    explicit TestDb(const QByteArray &conninfo = {}); // empty: TestBackend::dbConninfo()
    ~TestDb();
    TestDb(const TestDb &) = delete;
    TestDb &operator=(const TestDb &) = delete;

    // Runs one statement; throws std::runtime_error with the server's message (and SQLSTATE) on failure.
    QList<Row> query(const QByteArray &sql, const QList<std::optional<QByteArray>> &params = {});
    // The first column of the first row; throws when there is no row or it is NULL.
    QByteArray scalar(const QByteArray &sql, const QList<std::optional<QByteArray>> &params = {});

private:
    pg_conn *m_conn;
};
