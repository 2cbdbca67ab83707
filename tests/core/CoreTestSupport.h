#pragma once

#include "TestAccounts.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace supabase {
class Client;
}

// Runs the event loop until `done` holds or `timeoutMs` passed; answers `done()`. Sleeps while no
// event is due, looking at `done()` again every 5 ms.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 15000);

// The browser's part of a sign-in, over HTTP against the test server: follows the sign-in address
// to the local identity page, submits it (or presses Cancel) and answers the plimzet:// address
// the browser would hand to the app.
QUrl followGooglePage(const QUrl &signInAddress, const QString &email, const QString &name,
                      bool cancel = false);

// Someone else on another machine: their own client, signed in, with a profile.
class Peer {
public:
    Peer(const QString &url, const QString &prefix);
    ~Peer();

    // Calls an edge function as this person; throws what the client raised.
    // Returns the function's answer as a JSON object.
    QJsonObject invoke(const QString &function, const QJsonObject &body);
    // Returns the id of the plimzet sent.
    QString sendPlimzet(const QString &toUser, const QString &emoji, const QJsonObject &settings);

    TestAccount account;

private:
    std::unique_ptr<supabase::Client> m_client;
};
