#include "DbSession.h"

#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <stdexcept>

std::string Outcome::value(size_t row, size_t column) const {
    if (row >= rows.size() || column >= rows[row].size() || !rows[row][column])
        throw std::runtime_error("no value at row " + std::to_string(row) + ", column " +
                                 std::to_string(column) +
                                 (ok() ? "" : " (" + sqlstate + ": " + message + ")"));
    return *rows[row][column];
}

std::optional<std::string> DbSession::connectionString() {
    if (const char *direct = std::getenv("PLIMZET_TEST_DB"); direct && *direct)
        return direct;
    const char *file = std::getenv("PLIMZET_TEST_ENV_FILE");
    if (!file)
        return std::nullopt;
    std::ifstream in(file);
    const std::string key = "PLIMZET_TEST_DB=";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("export ", 0) == 0)
            line.erase(0, 7);
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

DbSession::DbSession(const std::string &conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
        std::string error = PQerrorMessage(conn_);
        PQfinish(conn_);
        throw std::runtime_error("cannot connect to the test database: " + error);
    }
    PQsetNoticeProcessor(
        conn_, [](void *, const char *) {}, nullptr);
}

DbSession::~DbSession() {
    PQfinish(conn_);
}

static std::string field(const PGresult *result, int code) {
    const char *text = PQresultErrorField(result, code);
    return text ? text : "";
}

Outcome DbSession::run(const std::string &sql, const std::vector<std::string> &params) {
    std::vector<const char *> values;
    for (const auto &param : params)
        values.push_back(param.c_str());
    PGresult *result =
        PQexecParams(conn_, sql.c_str(), int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
    Outcome outcome;
    const auto status = PQresultStatus(result);
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
        for (int r = 0; r < PQntuples(result); ++r) {
            auto &row = outcome.rows.emplace_back();
            for (int c = 0; c < PQnfields(result); ++c)
                row.push_back(PQgetisnull(result, r, c)
                                  ? std::nullopt
                                  : std::optional<std::string>(PQgetvalue(result, r, c)));
        }
        const char *tuples = PQcmdTuples(result);
        outcome.affected = *tuples ? std::atol(tuples) : long(outcome.rows.size());
    } else {
        // A failure without a SQLSTATE is a lost connection or a protocol error.
        const std::string sqlstate = field(result, PG_DIAG_SQLSTATE);
        outcome.sqlstate = sqlstate.empty() ? std::string("08000") : sqlstate;
        outcome.message = field(result, PG_DIAG_MESSAGE_PRIMARY);
        outcome.hint = field(result, PG_DIAG_MESSAGE_HINT);
        if (outcome.message.empty())
            outcome.message = PQerrorMessage(conn_);
    }
    PQclear(result);
    return outcome;
}

static void require(const Outcome &outcome, const std::string &what) {
    if (!outcome.ok())
        throw std::runtime_error(what + " failed: " + outcome.message);
}

Outcome DbSession::as(const Caller &caller, const std::string &sql, const std::vector<std::string> &params) {
    require(run("savepoint caller"), "savepoint");
    require(run("select set_config('role', $1, true), set_config('request.jwt.claims', $2, true)",
                {caller.role, caller.claims}),
            "setting the caller");
    Outcome outcome = run(sql, params);
    if (outcome.ok()) {
        require(run("reset role"), "reset role");
        require(run("release savepoint caller"), "release savepoint");
    } else {
        require(run("rollback to savepoint caller"), "rollback to savepoint");
    }
    return outcome;
}

std::optional<std::string> DbSession::nextNotification(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        PQconsumeInput(conn_);
        if (PGnotify *notify = PQnotifies(conn_)) {
            std::string payload = notify->extra;
            PQfreemem(notify);
            return payload;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd descriptor{PQsocket(conn_), POLLIN, 0};
        poll(&descriptor, 1, int(left.count()));
    }
}
