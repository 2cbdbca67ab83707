#pragma once

#include "TestHttp.h"
#include "TestUsers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// A person of the test, acting as the app does on their behalf: REST and edge-function calls
// with their own access token. The account and its profile are made directly (they are not
// what is under test).
class ApiPerson {
public:
    explicit ApiPerson(const QString &prefix);

    const QString &id() const { return m_user.id; }
    const QString &handle() const { return m_handle; }

    TestHttpResponse sendFriendRequest(const QString &toHandle) const;
    TestHttpResponse sendPlimzet(const QString &toUserId, const QString &emoji,
                                 const QJsonObject &settings) const;
    // The rows of GET /rest/v1/<pathAndQuery> as this person sees them.
    QJsonArray rows(const QByteArray &pathAndQuery) const;
    // Whether this person and `other` are friends, as the friendships table shows it to them.
    bool isFriendOf(const QString &other) const;

private:
    TestHttpResponse invoke(const QByteArray &function, const QJsonObject &body) const;

    TestUser m_user;
    QString m_handle;
};
