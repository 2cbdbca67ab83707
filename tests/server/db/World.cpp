/*
 * Seeds test rows through a DbSession. Each helper is a single statement run through one(), which
 * throws with the database message and the SQL on any failure, so seeding errors stop the test
 * instead of showing up later as odd assertions. person inserts an auth user with a randomised
 * address, reads back its id and email, derives a handle from both, and adds a profile unless told
 * not to. The other helpers insert one row each and return the new id where the statement has a
 * returning clause.
 */
#include "World.h"

#include <stdexcept>

std::string World::one(const std::string &sql, const std::vector<std::string> &params) {
    const Outcome outcome = db_.run(sql, params);
    if (!outcome.ok())
        throw std::runtime_error("seeding failed: " + outcome.message + " in " + sql);
    // Statements without a returning clause give no rows, so the result is an empty string instead
    // of a read of a missing value.
    return outcome.rows.empty() ? std::string() : outcome.value();
}

Person World::person(const std::string &name, bool withProfile) {
    Person p;
    // The address is the name, a dash, a fresh UUID and the test domain, for example
    // "dave-<uuid>@example.test", so repeated names never collide.
    p.id = one("insert into auth.users (email, aud, role) "
               "values ($1 || '-' || gen_random_uuid() || '@example.test', 'authenticated', 'authenticated') "
               "returning id",
               {name});
    p.email = one("select email from auth.users where id = $1", {p.id});
    // The handle is the first six characters of the name, an underscore, then the first 12 hex
    // digits of the user id with dashes removed. "christopher" gives "christ_" followed by 12
    // digits, 19 characters in all.
    p.handle = name.substr(0, 6) + "_" + one("select left(replace($1, '-', ''), 12)", {p.id});
    if (withProfile)
        one("insert into public.profiles (id, email, handle, display_name) values ($1, $2, $3, $4)",
            {p.id, p.email, p.handle, name});
    return p;
}

void World::befriend(const Person &a, const Person &b) {
    // least and greatest put the smaller id in user_id_a, so befriend(a, b) and befriend(b, a)
    // write the same row.
    one("insert into public.friendships (user_id_a, user_id_b) values (least($1::uuid, $2::uuid), "
        "greatest($1::uuid, $2::uuid))",
        {a.id, b.id});
}

std::string World::request(const Person &from, const Person &to, const std::string &status) {
    return one(
        "insert into public.friend_requests (from_user, to_user, status) values ($1, $2, $3) returning id",
        {from.id, to.id, status});
}

std::string World::plimzet(const Person &from, const Person &to) {
    // The emoji and settings are fixed, and RealtimeTriggerTest checks exactly these values.
    return one("insert into public.plimzets (from_user, to_user, emoji, settings) "
               "values ($1, $2, '🎉', '{\"intensity\":\"medium\",\"duration\":\"short\",\"style\":\"rain\"}') "
               "returning id",
               {from.id, to.id});
}

void World::mute(const Person &owner, const Person &muted) {
    one("insert into public.mutes (user_id, muted_user) values ($1, $2)", {owner.id, muted.id});
}

void World::block(const Person &owner, const Person &blocked) {
    one("insert into public.blocks (user_id, blocked) values ($1, $2)", {owner.id, blocked.id});
}
