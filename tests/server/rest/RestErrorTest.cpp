/*
 * Checks that RestError::fromPg turns a PgError (a SQLSTATE plus message text) into the HTTP
 * status and JSON body a client receives. The table test runs every row twice, with the second
 * argument false and then true, and expects the signed-in and anon columns in that order. The body
 * test parses toResponse()'s output back into a QJsonObject and compares it field by field.
 */
#include "rest/RestError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace plimzet::server;

namespace {

// The HTTP status PostgREST gives each SQLSTATE, for a signed-in caller and for the anon role.
TEST(RestErrorTest, StatusFromSqlState) {
    // Some states repeat with different messages and different statuses ("22023" gives 401 or 400,
    // "21000" gives 400 or 500), so the mapping depends on message text as well as code. Only
    // "42501" differs between the two columns, and the last row has an empty state.
    const struct {
        const char *state;
        const char *message;
        int signedIn, anonymous;
    } cases[] = {
        {"23505", "duplicate key value violates unique constraint", 409, 409},
        {"23503", "insert or update violates foreign key constraint", 409, 409},
        {"42501", "new row violates row-level security policy for table \"mutes\"", 403, 401},
        {"42P01", "relation does not exist", 404, 404},
        {"42883", "operator does not exist", 404, 404},
        {"25006", "cannot execute UPDATE in a read-only transaction", 405, 405},
        {"P0001", "raised", 400, 400},
        {"PT429", "Too fast", 429, 429},
        {"22P02", "invalid input syntax for type uuid", 400, 400},
        {"23502", "null value in column", 400, 400},
        {"22023", "role \"nobody\" does not exist", 401, 401},
        {"22023", "invalid parameter value", 400, 400},
        {"21000", "UPDATE requires a WHERE clause", 400, 400},
        {"21000", "more than one row returned by a subquery", 500, 500},
        {"53400", "configuration limit exceeded", 500, 500},
        {"53300", "too many connections", 503, 503},
        {"57P01", "terminating connection", 503, 503},
        {"28000", "invalid authorization", 403, 403},
        {"40001", "could not serialize access", 500, 500},
        {"XX000", "internal error", 500, 500},
        {"42P17", "infinite recursion detected in policy", 500, 500},
        {"", "connection lost", 503, 503},
    };
    for (const auto &c : cases) {
        const PgError error(c.state, QString::fromUtf8(c.message));
        // Streaming state and message into the failure output names the failing row, since every
        // row shares one EXPECT.
        EXPECT_EQ(RestError::fromPg(error, false).status, c.signedIn) << c.state << " " << c.message;
        EXPECT_EQ(RestError::fromPg(error, true).status, c.anonymous) << c.state << " " << c.message;
    }
}

TEST(RestErrorTest, BodyCarriesTheDatabaseFields) {
    const HttpResponse response =
        RestError::fromPg(PgError("23505", "duplicate key", "Key (handle)=(a) already exists.", {}), false)
            .toResponse();
    // The fourth PgError argument is {}, and the body expects "hint" as JSON null rather than an
    // absent key or an empty string.
    EXPECT_EQ(QJsonDocument::fromJson(response.body).object(),
              (QJsonObject{{"code", "23505"},
                           {"message", "duplicate key"},
                           {"details", "Key (handle)=(a) already exists."},
                           {"hint", QJsonValue::Null}}));
}

} // namespace
