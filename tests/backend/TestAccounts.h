#pragma once

#include "records/Profile.h"

#include <QString>

// A person of an integration test: a fresh e-mail address and handle per run.
struct TestAccount {
    QString email;
    QString name;
    QString handle;
    QString id; // known after the first sign-in

    static TestAccount fresh(const QString &prefix);
};

// Signs the shared client in as `account` (signing out whoever was signed in) and fills in its id.
void signInShared(TestAccount &account);
// Signs the shared client out locally.
void signOutShared();
// Signs in and creates the account's profile.
plimzet::Profile onboardShared(TestAccount &account);
// A handle nobody has used: `prefix` followed by random lowercase hex, 20 characters at most.
QString uniqueHandle(const QString &prefix);
