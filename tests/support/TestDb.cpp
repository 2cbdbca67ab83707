/*
 * Wraps one blocking libpq connection for test SQL. The constructor connects or throws. query runs
 * one parameterised statement and copies every cell into rows of optional byte arrays, freeing the
 * libpq result before it returns. scalar takes the first cell of that result.
 */
#include "TestDb.h"

#include "TestBackend.h"

#include <QVarLengthArray>
#include <libpq-fe.h>
#include <stdexcept>

TestDb::TestDb(const QByteArray &conninfo)
    : m_conn(PQconnectdb((conninfo.isEmpty() ? TestBackend::dbConninfo() : conninfo).constData())) {
    if (PQstatus(m_conn) != CONNECTION_OK) {
        const std::string message = PQerrorMessage(m_conn);
        // The connection must be freed here, because a constructor that throws never reaches the
        // destructor.
        PQfinish(m_conn);
        throw std::runtime_error("cannot connect to the test database: " + message);
    }
}

TestDb::~TestDb() {
    PQfinish(m_conn);
}

QList<TestDb::Row> TestDb::query(const QByteArray &sql, const QList<std::optional<QByteArray>> &params) {
    QVarLengthArray<const char *, 8> values;
    for (const auto &param : params)
        values.append(param ? param->constData() : nullptr);
    // Null types let the server infer each parameter's type, null lengths and formats mean text
    // parameters, and the final 0 asks for text results.
    PGresult *result = PQexecParams(m_conn, sql.constData(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    // Only a statement that returned rows or a command that returned none counts as success; an
    // empty query or a server error throws.
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        const std::string message = std::string(state ? state : "") + ": " + PQresultErrorMessage(result);
        PQclear(result);
        throw std::runtime_error(message);
    }
    QList<Row> rows;
    for (int r = 0; r < PQntuples(result); ++r) {
        Row row;
        for (int c = 0; c < PQnfields(result); ++c) {
            if (PQgetisnull(result, r, c))
                row.append(std::nullopt);
            else
                row.append(QByteArray(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
        }
        rows.append(row);
    }
    PQclear(result);
    return rows;
}

QByteArray TestDb::scalar(const QByteArray &sql, const QList<std::optional<QByteArray>> &params) {
    const QList<Row> rows = query(sql, params);
    // Throws when there is no row, no column or a NULL first cell.
    if (rows.isEmpty() || rows.first().isEmpty() || !rows.first().first())
        throw std::runtime_error("no value from: " + sql.toStdString());
    return *rows.first().first();
}
