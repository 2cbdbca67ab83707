#pragma once

#include "supabase/Client.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

// Names people in the friend's log lines by their handle ("@alice"). Each person's profile is
// read once; when it cannot be read, the user id stands in (a log line never fails for it).
class HandleDirectory {
public:
    explicit HandleDirectory(supabase::Client &client) : m_client(client) {}

    QCoro::Task<QString> label(QString userId);

private:
    supabase::Client &m_client;
    QHash<QString, QString> m_labels;
};
