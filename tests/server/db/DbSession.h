#pragma once

#include <chrono>
#include <libpq-fe.h>
#include <optional>
#include <string>
#include <vector>

// What one statement did: the rows it returned (texts, null as nullopt) and the number of rows
// it affected, or the error it raised.
struct Outcome {
    std::string sqlstate; // empty on success
    std::string message;
    std::string hint;
    std::vector<std::vector<std::optional<std::string>>> rows;
    long affected = 0;

    bool ok() const { return sqlstate.empty(); }
    std::string value(size_t row = 0, size_t column = 0) const;
};

// Who runs a statement: the role and the JWT claims the server would set for the request.
struct Caller {
    std::string role;
    std::string claims;

    static Caller anonymous() { return {"anon", R"({"role":"anon"})"}; }
    static Caller user(const std::string &id) {
        return {"authenticated", R"({"sub":")" + id + R"(","role":"authenticated","aud":"authenticated"})"};
    }
};

// A libpq connection to the test database as its owner. Statements run as the owner, or as an
// API caller exactly as the server runs a request: inside the current transaction, with the
// role and the JWT claims set locally. A caller's failed statement is undone alone, so a test
// can go on in the same transaction.
class DbSession {
public:
    // The connection string from PLIMZET_TEST_DB, or from that key in the file named by
    // PLIMZET_TEST_ENV_FILE; absent when neither is there.
    static std::optional<std::string> connectionString();

    explicit DbSession(const std::string &conninfo);
    ~DbSession();
    DbSession(const DbSession &) = delete;
    DbSession &operator=(const DbSession &) = delete;

    Outcome run(const std::string &sql, const std::vector<std::string> &params = {});
    Outcome as(const Caller &caller, const std::string &sql, const std::vector<std::string> &params = {});

    // Waits for one notification on a channel this connection listens to.
    std::optional<std::string> nextNotification(std::chrono::milliseconds timeout);

private:
    PGconn *conn_;
};
