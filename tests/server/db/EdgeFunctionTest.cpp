/*
 * Drives the edge functions send_friend_request, respond_friend_request and send_plimzet, plus
 * edge.is_single_emoji, through DbSession::as, as a signed-in caller's request would reach them.
 * Each call passes a JSON body to edge.<name>($1::jsonb). expectRefused compares a refusal on
 * sqlstate, user-facing message and hint together. The fixture seeds four people with friendships
 * and a block; tests add requests, plimzets and extra people as the owner and read results back
 * with owner queries.
 */
#include "DbTest.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace {

// A refusal as the server passes it on: the HTTP status in the SQLSTATE, the sentence a user
// reads, and the machine code.
struct Refusal {
    std::string sqlstate;
    std::string message;
    std::string hint;
};

// These refusals are reused by several cases. Their messages contain a typographic apostrophe and
// are compared byte for byte.
const Refusal noSuchEmail{"PT404", "We couldn’t find anyone with that email.", "user_not_found"};
const Refusal noSuchHandle{"PT404", "We couldn’t find anyone with that handle.", "user_not_found"};
const Refusal notFriends{"PT403", "You can only send plimzets to friends.", "not_friends"};
const Refusal singleEmoji{"PT400", "A plimzet is a single emoji.", "invalid_emoji"};
const Refusal badSettings{"PT400", "Choose an intensity and a duration.", "invalid_settings"};

// All three fields must match. context names the case, since most calls happen inside loops over
// case tables.
void expectRefused(const Outcome &outcome, const Refusal &refusal, const std::string &context) {
    EXPECT_EQ(outcome.sqlstate, refusal.sqlstate) << context << ": " << outcome.message;
    EXPECT_EQ(outcome.message, refusal.message) << context;
    EXPECT_EQ(outcome.hint, refusal.hint) << context;
}

// Parses the first cell as JSON. Text that is not a JSON object yields an empty object, whose
// lookups then give empty strings.
QJsonObject answer(const Outcome &outcome) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(outcome.value())).object();
}

// style is raw JSON text spliced in, so the default is quoted and passing null gives a JSON null
// style.
std::string settings(const std::string &style = "\"burst\"") {
    return R"({"intensity":"large","duration":"short","style":)" + style + "}";
}

// "alice" is friends with "bob" and with "carol", who has blocked her; "erin" is a stranger.
class EdgeFunctionTest : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (IsSkipped())
            return;
        alice = world->person("alice");
        bob = world->person("bob");
        carol = world->person("carol");
        erin = world->person("erin");
        world->befriend(alice, bob);
        world->befriend(alice, carol);
        // carol stays alice's friend yet has blocked her, so tests can show the block hiding carol
        // as though there were no friendship.
        world->block(carol, alice);
    }

    // The function name is spliced into the SQL text, while the body is bound as a parameter and
    // cast to jsonb.
    Outcome call(const Person &caller, const std::string &function, const std::string &body) {
        return db->as(caller.caller(), "select edge." + function + "($1::jsonb)", {body});
    }

    // Every plimzet here is sent by alice. emoji and settings are pasted into the JSON unescaped,
    // so a case that wants an escape writes it itself: the C++ literal 🎉\\n yields a backslash and
    // an n, which JSON reads as a newline after the emoji.
    Outcome sendPlimzet(const Person &to, const std::string &emoji = "🎉",
                        const std::string &with = settings()) {
        return call(alice, "send_plimzet",
                    R"({"to_user_id":")" + to.id + R"(","emoji":")" + emoji + R"(","settings":)" + with +
                        "}");
    }

    std::string scalar(const std::string &sql, const std::vector<std::string> &params) {
        return db->run(sql, params).value();
    }

    Person alice, bob, carol, erin;
};

// The address is padded with spaces, and the handle is uppercased with an @ in front. The second
// call is refused as already requested, which shows both forms still resolved to erin.
TEST_F(EdgeFunctionTest, FriendRequestByEmailOrHandleIgnoresCase) {
    const Outcome sent = call(alice, "send_friend_request", R"({"to_email":"  )" + erin.email + R"(  "})");
    ASSERT_TRUE(sent.ok()) << sent.message;
    // The new request's id comes back in the answer; reading its row as the owner checks sender,
    // addressee and status in one string.
    const std::string id = answer(sent)["id"].toString().toStdString();
    EXPECT_EQ(scalar("select from_user::text || ' ' || to_user::text || ' ' || status from friend_requests "
                     "where id = $1",
                     {id}),
              alice.id + " " + erin.id + " pending");

    QString upper = QString::fromStdString(erin.handle).toUpper();
    expectRefused(call(alice, "send_friend_request", R"({"to_handle":"@)" + upper.toStdString() + R"("})"),
                  {"PT409", "You’ve already sent them a request.", "already_requested"}, "second request");
}

TEST_F(EdgeFunctionTest, FriendRequestRefusals) {
    // An address made from erin's id, which the test expects to match no one.
    const std::string unknownEmail = "nobody-" + erin.id + "@example.test";
    // The last three bodies name no target at all: no keys, blank values, and a JSON array instead
    // of an object; each is refused as missing_target.
    const struct {
        std::string body;
        Refusal refusal;
    } cases[] = {
        {R"({"to_email":")" + unknownEmail + R"("})", noSuchEmail},
        {R"({"to_handle":"nobody_here_zz"})", noSuchHandle},
        // Someone who blocked the caller answers exactly like nobody.
        {R"({"to_email":")" + carol.email + R"("})", noSuchEmail},
        {R"({"to_handle":")" + carol.handle + R"("})", noSuchHandle},
        {R"({"to_email":")" + alice.email + R"("})", {"PT400", "You can’t add yourself.", "self_request"}},
        {R"({"to_handle":")" + bob.handle + R"("})", {"PT409", "You’re already friends.", "already_friends"}},
        {R"({})", {"PT400", "Enter an email or a handle.", "missing_target"}},
        {R"({"to_email":"   ","to_handle":""})", {"PT400", "Enter an email or a handle.", "missing_target"}},
        {R"([1,2])", {"PT400", "Enter an email or a handle.", "missing_target"}},
    };
    for (const auto &c : cases)
        expectRefused(call(alice, "send_friend_request", c.body), c.refusal, c.body);
    // No refusal left a request behind.
    EXPECT_EQ(scalar("select count(*) from friend_requests where from_user = $1", {alice.id}), "0");
}

TEST_F(EdgeFunctionTest, CallerWithoutAUserIdIsNotSignedIn) {
    // The claims carry a role but no sub. The body is the empty object, and the missing user id
    // alone decides the refusal.
    const Caller noSubject{"authenticated", R"({"role":"authenticated"})"};
    expectRefused(db->as(noSubject, "select edge.send_plimzet('{}')"),
                  {"PT401", "Not signed in.", "not_signed_in"}, "no sub claim");
}

TEST_F(EdgeFunctionTest, CallerWithoutProfileIsAskedToFinishSetup) {
    // dave is signed in without a profile, so even a valid target is refused until setup is
    // finished.
    const Person dave = world->person("dave", false);
    expectRefused(call(dave, "send_friend_request", R"({"to_handle":")" + erin.handle + R"("})"),
                  {"PT403", "Finish setting up your profile first.", "no_profile"}, "no profile");
}

TEST_F(EdgeFunctionTest, AskingSomeoneWhoAlreadyAskedAcceptsTheirRequest) {
    // erin's pending request to alice already exists, so alice asking erin must accept it instead
    // of creating a second request.
    const std::string theirs = world->request(erin, alice);
    const Outcome sent = call(alice, "send_friend_request", R"({"to_handle":")" + erin.handle + R"("})");
    ASSERT_TRUE(sent.ok()) << sent.message;
    // The answer carries erin's request id, not a new one.
    EXPECT_EQ(answer(sent)["id"].toString().toStdString(), theirs);
    EXPECT_EQ(scalar("select status || ' ' || (responded_at is not null) from friend_requests where id = $1",
                     {theirs}),
              "accepted true");
    EXPECT_EQ(scalar("select count(*) from friend_requests where from_user = $1", {alice.id}), "0");
    // Friendships store the smaller uuid in user_id_a, so least and greatest find the pair in
    // either order.
    EXPECT_EQ(scalar("select count(*) from friendships where user_id_a = least($1::uuid, $2::uuid) "
                     "and user_id_b = greatest($1::uuid, $2::uuid)",
                     {alice.id, erin.id}),
              "1");
}

TEST_F(EdgeFunctionTest, AddresseeAcceptsAPendingRequest) {
    const std::string id = world->request(alice, erin);
    const Outcome accepted =
        call(erin, "respond_friend_request", R"({"request_id":")" + id + R"(","action":"accept"})");
    ASSERT_TRUE(accepted.ok()) << accepted.message;
    EXPECT_EQ(
        scalar("select status || ' ' || (responded_at is not null) from friend_requests where id = $1", {id}),
        "accepted true");
    EXPECT_EQ(scalar("select count(*) from friendships where user_id_a = least($1::uuid, $2::uuid) "
                     "and user_id_b = greatest($1::uuid, $2::uuid)",
                     {alice.id, erin.id}),
              "1");
}

// An accept sent again (a retry after the first answer was lost, a second device) finds the two
// already friends and is answered as the first one was; nothing changes.
TEST_F(EdgeFunctionTest, AcceptingAnAcceptedRequestAgainSucceeds) {
    const std::string id = world->request(alice, erin);
    const std::string body = R"({"request_id":")" + id + R"(","action":"accept"})";
    ASSERT_TRUE(call(erin, "respond_friend_request", body).ok());
    // This is recorded before the retry so the comparison below shows that the second accept
    // rewrote nothing.
    const std::string respondedAt =
        scalar("select responded_at::text from friend_requests where id = $1", {id});
    // The same body is sent again and must be answered with the same id and status.
    const Outcome again = call(erin, "respond_friend_request", body);
    ASSERT_TRUE(again.ok()) << again.message;
    EXPECT_EQ(answer(again)["id"].toString().toStdString(), id);
    EXPECT_EQ(answer(again)["status"].toString(), u"accepted");
    EXPECT_EQ(scalar("select responded_at::text from friend_requests where id = $1", {id}), respondedAt);
    EXPECT_EQ(scalar("select count(*) from friendships where user_id_a = least($1::uuid, $2::uuid) "
                     "and user_id_b = greatest($1::uuid, $2::uuid)",
                     {alice.id, erin.id}),
              "1");
    // Once the friendship is gone, the old request is an answered one again.
    db->run("delete from friendships where user_id_a = least($1::uuid, $2::uuid) "
            "and user_id_b = greatest($1::uuid, $2::uuid)",
            {alice.id, erin.id});
    // With the friendship deleted as the owner, the accepted request no longer counts as
    // fulfilled, and the retry is refused like any answered request.
    expectRefused(call(erin, "respond_friend_request", body),
                  {"PT409", "That friend request has already been answered.", "request_not_pending"},
                  "after unfriending");
}

TEST_F(EdgeFunctionTest, RespondRefusals) {
    // The fixtures are a pending request, one already accepted, and one from carol, who blocked
    // alice.
    const std::string pending = world->request(alice, erin);
    const std::string answered = world->request(bob, erin, "accepted");
    const std::string fromBlocker = world->request(carol, alice);
    const Refusal gone{"PT404", "That friend request no longer exists.", "request_not_found"};
    const auto body = [](const std::string &id, const std::string &action) {
        return R"({"request_id":")" + id + R"(","action":")" + action + R"("})";
    };
    // In order: the sender cannot accept her own request; a third party looks at a missing
    // request; decline is not offered; an id that is not a uuid looks missing; an accepted request
    // is not pending; a request from someone who blocked the caller looks missing.
    const struct {
        const Person *who;
        std::string body;
        Refusal refusal;
    } cases[] = {
        {&alice,
         body(pending, "accept"),
         {"PT403", "Only the person you asked can accept your request.", "not_addressee"}},
        {&bob, body(pending, "accept"), gone},
        {&erin,
         body(pending, "decline"),
         {"PT400", "Friend requests can only be accepted.", "unsupported_action"}},
        {&erin, body("not-a-uuid", "accept"), gone},
        {&erin,
         body(answered, "accept"),
         {"PT409", "That friend request has already been answered.", "request_not_pending"}},
        {&alice, body(fromBlocker, "accept"), gone},
    };
    for (const auto &c : cases)
        expectRefused(call(*c.who, "respond_friend_request", c.body), c.refusal, c.body);
    // No refusal changed the pending request.
    EXPECT_EQ(scalar("select status from friend_requests where id = $1", {pending}), "pending");
}

TEST_F(EdgeFunctionTest, PlimzetToAFriendIsStoredAndAnswered) {
    // A family emoji of several code points joined by zero-width joiners, sent with a null style.
    const Outcome sent = sendPlimzet(bob, "👨‍👩‍👧‍👦", settings("null"));
    ASSERT_TRUE(sent.ok()) << sent.message;
    const QJsonObject reply = answer(sent);
    ASSERT_TRUE(reply["id"].isString());
    ASSERT_TRUE(reply["created_at"].isString());
    // created_at is compared inside SQL with the answer's text cast back to timestamptz, so
    // formatting differences do not matter, and the cell reads t when they are equal.
    // settings::text is jsonb's own rendering, with keys sorted shorter first, so duration
    // precedes intensity.
    const Outcome row =
        db->run("select from_user, to_user, emoji, settings::text, created_at = $2::timestamptz "
                "from plimzets where id = $1",
                {reply["id"].toString().toStdString(), reply["created_at"].toString().toStdString()});
    EXPECT_EQ(row.value(0, 0), alice.id);
    EXPECT_EQ(row.value(0, 1), bob.id);
    EXPECT_EQ(row.value(0, 2), "👨‍👩‍👧‍👦");
    // A null style is stored as no style at all.
    EXPECT_EQ(row.value(0, 3), R"({"duration": "short", "intensity": "large"})");
    EXPECT_EQ(row.value(0, 4), "t");
}

TEST_F(EdgeFunctionTest, OneEmojiMayBeASequenceOfCodePoints) {
    // Each string but the last is one emoji built from several code points: a tag-sequence flag, a
    // ZWJ flag, a keycap, a skin tone and a ZWJ family. The last is a single code point for
    // contrast.
    for (const std::string emoji : {"🏴󠁧󠁢󠁥󠁮󠁧󠁿", "🏳️‍🌈", "1️⃣", "👍🏽",
                                    "🧑‍🧑‍🧒‍🧒", "✨"})
        EXPECT_TRUE(sendPlimzet(bob, emoji).ok()) << emoji;
}

// Every emoji the app offers, read from its table, and each kind of emoji Unicode defines, passes
// the rule send-plimzet applies; characters that are not one emoji do not.
TEST_F(EdgeFunctionTest, ExactlyOneEmojiAsUnicodeDefinesIt) {
    // PLIMZET_SOURCE_DIR is a string macro joined to the literal, so the app's own emoji table is
    // read from the source tree. With ^ matching at each line start, the pattern captures the
    // first u"..."_s literal of each entry line.
    QFile table(QStringLiteral(PLIMZET_SOURCE_DIR "/app/screens/EmojiTable.cpp"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QRegularExpression entry(QStringLiteral(R"re(^\s*\{u"([^"]+)"_s,)re"),
                                   QRegularExpression::MultilineOption);
    std::vector<std::string> offered;
    for (auto it = entry.globalMatch(QString::fromUtf8(table.readAll())); it.hasNext();)
        offered.push_back(it.next().captured(1).toStdString());
    // A fixed count catches a change in the table's layout that would make the pattern match fewer
    // entries, leaving the loop below to prove less.
    EXPECT_EQ(offered.size(), 110u);

    auto single = [&](const std::string &text) {
        // is_single_emoji returns a boolean, which arrives as the text t or f.
        return scalar("select edge.is_single_emoji($1)", {text}) == "t";
    };
    for (const std::string &emoji : offered)
        EXPECT_TRUE(single(emoji)) << emoji;
    for (const std::string emoji : {
             "😀",      // shown as emoji by default
             "❤️", // a text-style character with the emoji presentation selector
             "☺️",
             "👋🏿",                     // a skin tone
             "#️⃣", "*️⃣",           // keycaps
             "🇯🇵", "🇺🇳",                     // flags
             "🏴󠁧󠁢󠁳󠁣󠁴󠁿", // a tag sequence
             "👩🏽‍💻",              // ZWJ sequences
             "👨‍❤️‍💋‍👨", "🧔‍♂️", "👁‍🗨",
             "🫠",             // newer emoji
             "🩷", "🫸🏽", // emoji assigned after the tables above were generated
         })
        EXPECT_TRUE(single(emoji)) << emoji;
    // These are near misses: letters, invisible characters, text-style characters without a
    // selector, incomplete sequences, repeated emoji and an emoji with extra characters must all
    // be rejected.
    for (const std::string text : {
             "é",
             "中",
             "ß",
             "\u202e",
             "\u200d",
             "\u00ad",
             "\ufeff", // letters and invisible characters
             "a\ufe0f",
             "é\ufe0f", // a selector does not make a letter an emoji
             "1",
             "#",
             "©",
             "™", // text-style characters alone
             "1⃣", // a keycap without its selector
             "🇦", // half a flag
             "🎉🎉",
             "🇯🇵🇯", // more than one
             "🎉\u200d",
             "\u200d🎉",
             "🎉\u200d\u200d🎉", // stray joiners
             "👍🏽🏽",
             "🏽👍", // misplaced skin tones
             "🎉\u202e",
             "\u00ad🎉",
             "\ufeff🎉",
             "🎉 ",                       // an emoji with something else
             "🏴\U000e0067\U000e0062", // a tag sequence without its end
         })
        EXPECT_FALSE(single(text)) << text;
}

TEST_F(EdgeFunctionTest, PlimzetRefusals) {
    // The empty emoji gets its own missing_emoji refusal, while blanks, words and runs of many
    // emoji get singleEmoji. Settings that are not an object get the generic text, while a
    // miscased value, a missing field, an unknown style or an extra key gets a message naming what
    // is wrong.
    const struct {
        std::string emoji;
        std::string settings;
        Refusal refusal;
    } cases[] = {
        {"", settings(), {"PT400", "Pick an emoji to send.", "missing_emoji"}},
        {"a b", settings(), singleEmoji},
        {"🎉\\n", settings(), singleEmoji},
        {"🎉\u00a0", settings(), singleEmoji},
        {"   ", settings(), singleEmoji},
        {"Thanks for yesterday, it was great", settings(), singleEmoji},
        {"wow", settings(), singleEmoji},
        {"<3", settings(), singleEmoji},
        {"🎉ok", settings(), singleEmoji},
        {"🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉🎉", settings(), singleEmoji},
        {"é", settings(), singleEmoji},
        {"中", settings(), singleEmoji},
        {"\u202e", settings(), singleEmoji},
        {"\u200d", settings(), singleEmoji},
        {"\u00ad", settings(), singleEmoji},
        {"\ufeff", settings(), singleEmoji},
        {"🎉", "null", badSettings},
        {"🎉", R"("large")", badSettings},
        {"🎉",
         R"({"intensity":"Large","duration":"short"})",
         {"PT400", "Intensity must be tiny, small, medium, large or massive.", "invalid_settings"}},
        {"🎉",
         R"({"intensity":"large"})",
         {"PT400", "Duration must be brief, short, medium, long or epic.", "invalid_settings"}},
        {"🎉",
         settings(R"("spin")"),
         {"PT400", "Style must be rain, rise, left, right or burst.", "invalid_settings"}},
        {"🎉",
         R"({"intensity":"large","duration":"short","speed":"fast"})",
         {"PT400", "Settings may only hold an intensity, a duration and a style.", "invalid_settings"}},
    };
    for (const auto &c : cases)
        expectRefused(sendPlimzet(bob, c.emoji, c.settings), c.refusal, c.emoji + " " + c.settings);

    // A body with no to_user_id is refused as an invalid recipient rather than as not friends.
    expectRefused(call(alice, "send_plimzet", R"({"emoji":"🎉","settings":)" + settings() + "}"),
                  {"PT400", "Choose a friend to send it to.", "invalid_recipient"}, "no recipient");
    expectRefused(sendPlimzet(erin), notFriends, "stranger");
    // Sending to oneself is answered like sending to a stranger.
    expectRefused(sendPlimzet(alice), notFriends, "oneself");
    // A friend who blocked the sender looks like someone who is not a friend.
    expectRefused(sendPlimzet(carol), notFriends, "friend who blocked");
    // No refused send stored a plimzet.
    EXPECT_EQ(scalar("select count(*) from plimzets where from_user = $1", {alice.id}), "0");
}

TEST_F(EdgeFunctionTest, RateLimitsPerPairAndPerSender) {
    // Three more friends let the per-sender limit be reached without hitting the per-pair one.
    const Person f1 = world->person("frank");
    const Person f2 = world->person("grace");
    const Person f3 = world->person("heidi");
    for (const Person *p : {&f1, &f2, &f3})
        world->befriend(alice, *p);
    // Plimzets older than a minute do not count.
    db->run(
        "insert into plimzets (from_user, to_user, emoji, settings, created_at) "
        "select $1, $2, '🎉', '{\"intensity\":\"tiny\",\"duration\":\"brief\"}', now() - interval '2 minutes' "
        "from generate_series(1, 40)",
        {alice.id, bob.id});

    // Ten to bob within the minute fill the pair limit, so the eleventh below is refused.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(sendPlimzet(bob).ok()) << "plimzet " << i;
    expectRefused(
        sendPlimzet(bob),
        {"PT429", "That’s a lot of plimzets for one friend. Try again in a minute.", "rate_limited"},
        "eleventh to one friend");

    // Ten each to frank and grace bring alice to 30 in the minute, bob's ten included. The refused
    // eleventh is undone and stored no row, so the first plimzet to heidi is the 31st and hits the
    // per-sender limit.
    for (const Person *p : {&f1, &f2})
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(sendPlimzet(*p).ok()) << p->handle << " " << i;
    expectRefused(sendPlimzet(f3),
                  {"PT429", "You’re sending plimzets too fast. Try again in a minute.", "rate_limited"},
                  "thirty-first in a minute");
}

} // namespace
