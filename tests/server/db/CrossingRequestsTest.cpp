#include "DbSession.h"
#include "World.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Two users who ask each other at the same moment must end up friends through one request, not
// with two pending requests. Each asks on its own connection; the second is held until the first
// commits, and then accepts the first one's request.
TEST(CrossingRequestsTest, SecondRequestWaitsAndAcceptsTheFirst) {
    const auto conninfo = DbSession::connectionString();
    if (!conninfo)
        GTEST_SKIP() << "no test database";
    DbSession setup(*conninfo), first(*conninfo), second(*conninfo);
    World world(setup);
    const Person alice = world.person("alice");
    const Person bob = world.person("bob");
    const std::string secondPid = second.run("select pg_backend_pid()").value();

    ASSERT_TRUE(first.run("begin").ok());
    const Outcome asked = first.as(alice.caller(), "select edge.send_friend_request($1::jsonb)",
                                   {R"({"to_handle":")" + bob.handle + R"("})"});
    ASSERT_TRUE(asked.ok()) << asked.message;

    Outcome askedBack;
    std::thread other([&] {
        second.run("begin");
        askedBack = second.as(bob.caller(), "select edge.send_friend_request($1::jsonb)",
                              {R"({"to_handle":")" + alice.handle + R"("})"});
        second.run("commit");
    });
    bool waited = false;
    for (int i = 0; i < 500 && !waited; ++i) {
        waited = setup
                     .run("select 1 from pg_locks where pid = $1 and locktype = 'advisory' and not granted",
                          {secondPid})
                     .affected == 1;
        if (!waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    first.run("commit");
    other.join();

    EXPECT_TRUE(waited) << "the second request did not wait for the first";
    ASSERT_TRUE(askedBack.ok()) << askedBack.message;
    const auto id = [](const Outcome &o) {
        return QJsonDocument::fromJson(QByteArray::fromStdString(o.value()))
            .object()["id"]
            .toString()
            .toStdString();
    };
    EXPECT_EQ(id(askedBack), id(asked));
    EXPECT_EQ(setup
                  .run("select count(*) from friend_requests where status = 'pending' and "
                       "(from_user in ($1, $2) or to_user in ($1, $2))",
                       {alice.id, bob.id})
                  .value(),
              "0");
    EXPECT_EQ(setup
                  .run("select count(*) from friendships where user_id_a = least($1::uuid, $2::uuid) "
                       "and user_id_b = greatest($1::uuid, $2::uuid)",
                       {alice.id, bob.id})
                  .value(),
              "1");
    setup.run("delete from auth.users where id in ($1, $2)", {alice.id, bob.id});
}

} // namespace
