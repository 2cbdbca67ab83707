/*
 * Acts as one test person over HTTP. The constructor makes a user and posts a profile for it, and
 * every later call sends that user's access token, either to an edge function under /functions/v1/
 * or as a REST read under /rest/v1/. Failures in setup and in reads throw std::runtime_error with
 * the server's body, while the send methods hand the raw response back for the test to judge.
 */
#include "ApiPerson.h"

#include "FriendProcess.h"

#include <QJsonDocument>
#include <stdexcept>

ApiPerson::ApiPerson(const QString &prefix)
    : m_user(createTestUser(uniqueEmail(prefix))), m_handle(uniqueTestHandle(prefix + QLatin1Char('_'))) {
    // The profile is posted with the new user's own token and id; any status but 201 Created
    // counts as a failure and throws.
    const QJsonObject profile{
        {"id", m_user.id}, {"email", ""}, {"handle", m_handle}, {"display_name", prefix}};
    TestHeaders headers = apiHeaders(m_user.accessToken);
    headers.emplace_back("Content-Type", "application/json");
    const TestHttpResponse created =
        testHttp("POST", "/rest/v1/profiles", headers, QJsonDocument(profile).toJson(QJsonDocument::Compact));
    if (created.status != 201)
        throw std::runtime_error("creating the profile failed: " + created.body.toStdString());
}

TestHttpResponse ApiPerson::invoke(const QByteArray &function, const QJsonObject &body) const {
    TestHeaders headers = apiHeaders(m_user.accessToken);
    headers.emplace_back("Content-Type", "application/json");
    return testHttp("POST", "/functions/v1/" + function, headers,
                    QJsonDocument(body).toJson(QJsonDocument::Compact));
}

TestHttpResponse ApiPerson::sendFriendRequest(const QString &toHandle) const {
    return invoke("send-friend-request", QJsonObject{{"to_handle", toHandle}});
}

TestHttpResponse ApiPerson::sendPlimzet(const QString &toUserId, const QString &emoji,
                                        const QJsonObject &settings) const {
    return invoke("send-plimzet",
                  QJsonObject{{"to_user_id", toUserId}, {"emoji", emoji}, {"settings", settings}});
}

// Any status but 200 throws with the status and body, so a refused read never looks like an empty
// result.
QJsonArray ApiPerson::rows(const QByteArray &pathAndQuery) const {
    const TestHttpResponse response =
        testHttp("GET", "/rest/v1/" + pathAndQuery, apiHeaders(m_user.accessToken));
    if (response.status != 200)
        throw std::runtime_error("GET " + pathAndQuery.toStdString() + " answered " +
                                 std::to_string(response.status) + ": " + response.body.toStdString());
    return response.json().array();
}

bool ApiPerson::isFriendOf(const QString &other) const {
    // The ids are compared as strings and the lesser goes in user_id_a. With ids "b1…" and "a9…"
    // the query asks for user_id_a=eq.a9… and user_id_b=eq.b1…, so it only finds a row stored in
    // that order.
    const QString first = std::min(m_user.id, other);
    const QString second = std::max(m_user.id, other);
    return !rows("friendships?select=created_at&user_id_a=eq." + first.toUtf8() + "&user_id_b=eq." +
                 second.toUtf8())
                .isEmpty();
}
