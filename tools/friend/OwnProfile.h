#pragma once

#include "supabase/Client.h"

#include <QCoroTask>
#include <QString>

// The signed-in user's own profile row, as far as the friend needs it.
struct OwnProfile {
    QString handle;
    bool created = false; // made just now rather than found

    // Reads the user's profile and, when there is none, creates it with `handle` and
    // `displayName`. An existing profile is kept as it is, whatever handle it has. Throws
    // std::runtime_error when the handle belongs to someone else, supabase errors otherwise.
    static QCoro::Task<OwnProfile> ensure(supabase::Client &client, QString userId, QString handle,
                                          QString displayName);
};
