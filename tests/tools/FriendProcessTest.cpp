/*
 * Drives the real friend program against the test backend through ApiPerson accounts. Each test
 * starts a FriendProcess, befriends it by sending a request to its handle, then checks from the
 * person's side what the friend did. Results arrive asynchronously, so checks poll with
 * eventually() and print the friend's output on failure.
 */
#include "FriendProcess.h"

#include "ApiPerson.h"
#include "Eventually.h"
#include "TestDb.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

const QJsonObject kSettings{{"intensity", "massive"}, {"duration", "long"}, {"style", "left"}};

// What the friend has sent `person`, as `person` reads it from the plimzets table.
QJsonArray plimzetsFrom(const FriendProcess &scripted, const ApiPerson &person) {
    // The query filters on the friend as sender and the person as receiver, so the plimzet the
    // person sent to the friend is not counted.
    return person.rows("plimzets?select=emoji,settings&from_user=eq." + scripted.userId().toUtf8() +
                       "&to_user=eq." + person.id().toUtf8());
}

// Befriends `person` with the friend the way a person does: a request to its handle, which the
// friend accepts.
::testing::AssertionResult befriend(const ApiPerson &person, const FriendProcess &scripted) {
    const TestHttpResponse request = person.sendFriendRequest(scripted.handle());
    // The server must take the request with 200; acceptance by the friend is then polled for
    // through the friendships table.
    if (request.status != 200)
        return ::testing::AssertionFailure() << "the request was refused: " << request.body.constData();
    if (!eventually([&] { return person.isFriendOf(scripted.userId()); }))
        return ::testing::AssertionFailure() << "the request was not accepted\n" << scripted.failureReport();
    return ::testing::AssertionSuccess();
}

struct ReplyCase {
    const char *name;
    QStringList arguments;
    QString sent;
    QString expectedAnswer;
};

void PrintTo(const ReplyCase &replyCase, std::ostream *out) {
    *out << replyCase.name;
}

class FriendAnswers : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(FriendAnswers, AcceptsARequestAndAnswersAPlimzetWithTheSameSettings) {
    FriendProcess scripted(GetParam().arguments);
    ASSERT_TRUE(scripted.start()) << scripted.failureReport();
    const ApiPerson alice("alice");
    ASSERT_TRUE(befriend(alice, scripted));

    const TestHttpResponse sent = alice.sendPlimzet(scripted.userId(), GetParam().sent, kSettings);
    ASSERT_EQ(sent.status, 200) << sent.body.constData();
    // The test waits for the first answer before counting, so the next check looks for a second
    // answer and not for a slow first one.
    ASSERT_TRUE(eventually([&] { return !plimzetsFrom(scripted, alice).isEmpty(); }))
        << scripted.failureReport();
    // One plimzet is answered once, however it reached the friend.
    EXPECT_FALSE(eventually([&] { return plimzetsFrom(scripted, alice).size() > 1; }, 500));
    const QJsonArray answers = plimzetsFrom(scripted, alice);
    ASSERT_EQ(answers.size(), 1) << scripted.failureReport();
    EXPECT_EQ(answers[0]["emoji"].toString(), GetParam().expectedAnswer);
    EXPECT_EQ(answers[0]["settings"].toObject(), kSettings);
}

// The name function calls the instances Echo and OwnEmoji. Both send 🎊, and only echo mode answers
// with it.
INSTANTIATE_TEST_SUITE_P(ReplyModes, FriendAnswers,
                         ::testing::Values(ReplyCase{"Echo", {"--reply", "echo"}, "🎊", "🎊"},
                                           ReplyCase{"OwnEmoji", {"--reply", "🦄"}, "🎊", "🦄"}),
                         [](const ::testing::TestParamInfo<ReplyCase> &param) { return param.param.name; });

TEST(FriendProcess, AcceptsARequestSentWhileItWasStopped) {
    FriendProcess scripted;
    ASSERT_TRUE(scripted.start()) << scripted.failureReport();
    // After SIGTERM the program must exit with code 0, and "stopped" must be the last thing it
    // printed.
    EXPECT_EQ(scripted.stop(), 0) << scripted.failureReport();
    EXPECT_THAT(scripted.standardOutput().toStdString(), ::testing::EndsWith("stopped\n"));

    const ApiPerson bob("bob");
    const TestHttpResponse request = bob.sendFriendRequest(scripted.handle());
    ASSERT_EQ(request.status, 200) << request.body.constData();
    // While the friend is stopped nobody accepts, so the request stays pending until the second
    // start() picks it up.
    ASSERT_EQ(request.json()["status"].toString(), "pending");

    ASSERT_TRUE(scripted.start()) << scripted.failureReport();
    EXPECT_TRUE(eventually([&] { return bob.isFriendOf(scripted.userId()); })) << scripted.failureReport();
}

TEST(FriendProcess, PrintsARefusedAnswerAndCarriesOn) {
    FriendProcess scripted({"--reply", "echo"});
    ASSERT_TRUE(scripted.start()) << scripted.failureReport();
    const ApiPerson carol("carol");
    ASSERT_TRUE(befriend(carol, scripted));
    // The friend has already sent carol as many plimzets as one minute allows.
    TestDb().query("insert into public.plimzets (from_user, to_user, emoji, settings) "
                   "select $1::uuid, $2::uuid, '🎈', '{\"intensity\":\"tiny\",\"duration\":\"brief\"}' "
                   "from generate_series(1, 10)",
                   {scripted.userId().toUtf8(), carol.id().toUtf8()});

    // The friend's answer would come on top of the ten rows inserted under its id, and the test
    // expects the server to refuse it and the friend to print the server's message.
    const TestHttpResponse sent = carol.sendPlimzet(scripted.userId(), "🎊", kSettings);
    ASSERT_EQ(sent.status, 200) << sent.body.constData();
    const std::optional<QString> refused = scripted.waitForLine("failed: answering @" + carol.handle());
    ASSERT_TRUE(refused) << scripted.failureReport();
    EXPECT_THAT(refused->toStdString(),
                ::testing::HasSubstr("That’s a lot of plimzets for one friend. Try again in a minute."));

    const ApiPerson dave("dave");
    // A second person befriending the friend shows that the refusal did not end its loop.
    EXPECT_TRUE(befriend(dave, scripted)) << "the friend stopped working after the refusal";
}

TEST(FriendProcess, EndsWithAClearMessageWhenItsHandleIsTaken) {
    const ApiPerson erin("erin");
    // The extra --handle follows the default one and names erin's handle. The friend must give up:
    // start() fails and the program exits with 1.
    FriendProcess scripted({"--handle", erin.handle()});
    EXPECT_FALSE(scripted.start());
    EXPECT_EQ(scripted.waitForExit(), 1) << scripted.failureReport();
    EXPECT_THAT(scripted.standardError().toStdString(),
                ::testing::HasSubstr(("the handle @" + erin.handle() + " is already taken").toStdString()));
}

} // namespace
