/*
 * Helpers that give integration tests fresh accounts and drive the shared client's sign-in,
 * onboarding and friendships.
 */
#include "TestAccounts.h"

#include "IdentityProviderSignIn.h"
#include "TestAwait.h"
#include "TestDb.h"
#include "TestUsers.h"
#include "backend/ProfileService.h"
#include "backend/SupabaseClient.h"

#include <QRandomGenerator>
#include <qcorotask.h>

using namespace plimzet;

QString uniqueHandle(const QString &prefix) {
    // The suffix is a random 64-bit number in hex, at most 16 digits, with no leading zeros. For
    // example, the prefix "pa" plus 16 digits gives 18 characters, which the cut to 20 keeps
    // whole.
    const QString suffix = QString::number(QRandomGenerator::system()->generate64(), 16);
    return (prefix + suffix).left(20);
}

TestAccount TestAccount::fresh(const QString &prefix) {
    return {
        .email = uniqueEmail(prefix), .name = prefix + " Tester", .handle = uniqueHandle(prefix), .id = {}};
}

void signOutShared() {
    awaitTask(supabaseClient().auth().signOut(supabase::SignOutScope::Local));
}

void signInShared(TestAccount &account) {
    // Signs out first only when a session exists.
    if (supabaseClient().auth().currentSession())
        signOutShared();
    const supabase::Session session =
        awaitTask(signInThroughIdentityProvider(supabaseClient().auth(), account.email, account.name));
    // Stored lowercase, the form in which the tests compare ids.
    account.id = session.user.id.toLower();
}

Profile onboardShared(TestAccount &account) {
    signInShared(account);
    return awaitTask(ProfileService::createMyProfile(account.handle, account.name, std::nullopt));
}

void befriend(const QString &one, const QString &other) {
    // least and greatest store the pair in a fixed order, so befriend(a, b) and befriend(b, a)
    // insert the same row.
    TestDb().query("insert into public.friendships (user_id_a, user_id_b) values (least($1::uuid, $2::uuid), "
                   "greatest($1::uuid, $2::uuid))",
                   {one.toUtf8(), other.toUtf8()});
}
