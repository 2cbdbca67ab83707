#pragma once

#include "DbSession.h"
#include "World.h"

#include <gtest/gtest.h>
#include <memory>

// Each test runs inside one transaction on the test database that is rolled back at its end, so
// tests leave nothing behind and may run beside other suites on the shared database. The
// connection is opened once and shared by all tests of the process.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto conninfo = DbSession::connectionString();
        if (!conninfo)
            GTEST_SKIP()
                << "no test database: PLIMZET_TEST_DB is not set and PLIMZET_TEST_ENV_FILE names none";
        static DbSession shared(*conninfo);
        db = &shared;
        ASSERT_TRUE(db->run("begin").ok());
        world = std::make_unique<World>(*db);
    }

    void TearDown() override {
        if (db)
            db->run("rollback");
    }

    DbSession *db = nullptr;
    std::unique_ptr<World> world;
};
