#pragma once

#include "DbSession.h"

#include <string>

// A user made for one test: a fresh auth user, with a profile unless asked otherwise. Addresses
// and handles carry a random part so that tests never meet each other's rows.
struct Person {
    std::string id;
    std::string email;
    std::string handle;

    Caller caller() const { return Caller::user(id); }
};

// Builds the rows a test starts from, as the database owner, inside the test's transaction.
class World {
public:
    explicit World(DbSession &db) : db_(db) {}

    Person person(const std::string &name, bool withProfile = true);
    void befriend(const Person &a, const Person &b);
    std::string request(const Person &from, const Person &to, const std::string &status = "pending");
    std::string plimzet(const Person &from, const Person &to);
    void mute(const Person &owner, const Person &muted);
    void block(const Person &owner, const Person &blocked);

private:
    std::string one(const std::string &sql, const std::vector<std::string> &params);

    DbSession &db_;
};
