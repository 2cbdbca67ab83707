/*
 * Builds test data straight in the database: two users, each with a profile, and one friendship
 * row between them.
 */
#include "TestFriends.h"

#include "TestDb.h"

std::pair<TestUser, TestUser> createTestFriends() {
    const TestUser one = createTestUser(uniqueEmail(QStringLiteral("friends")));
    const TestUser two = createTestUser(uniqueEmail(QStringLiteral("friends")));
    TestDb db;
    // Each handle is "f" plus the first 8 characters of the user's id, so users with different id
    // prefixes get different handles.
    for (const TestUser &user : {one, two})
        db.query("insert into public.profiles (id, handle, display_name) values ($1, $2, 'Friend')",
                 {user.id.toUtf8(), "f" + user.id.left(8).toUtf8()});
    // The pair is stored lower id first through least and greatest, so the row is the same
    // whichever user is passed first.
    db.query("insert into public.friendships (user_id_a, user_id_b) values "
             "(least($1::uuid, $2::uuid), greatest($1::uuid, $2::uuid))",
             {one.id.toUtf8(), two.id.toUtf8()});
    return {one, two};
}

QJsonObject plimzetTo(const TestUser &to) {
    const QJsonObject settings{{"intensity", "medium"}, {"duration", "brief"}};
    return {{"to_user_id", to.id}, {"emoji", QStringLiteral("🎉")}, {"settings", settings}};
}
