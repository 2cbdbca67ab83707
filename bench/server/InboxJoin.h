#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The phx_join a signed-in app sends for its own inbox: "realtime:plimzets:to:<id>" with one
// postgres_changes INSERT subscription filtered to to_user=eq.<id>, join_ref and ref "1".
inline QByteArray inboxJoin(const QString &userId, const QByteArray &accessToken) {
    using namespace Qt::StringLiterals;
    const QJsonObject change{{u"event"_s, u"INSERT"_s},
                             {u"schema"_s, u"public"_s},
                             {u"table"_s, u"plimzets"_s},
                             {u"filter"_s, u"to_user=eq."_s + userId}};
    const QJsonObject payload{
        {u"config"_s, QJsonObject{{u"postgres_changes"_s, QJsonArray{change}}, {u"private"_s, false}}},
        {u"access_token"_s, QString::fromLatin1(accessToken)}};
    const QJsonArray join{u"1"_s, u"1"_s, u"realtime:plimzets:to:"_s + userId, u"phx_join"_s, payload};
    return QJsonDocument(join).toJson(QJsonDocument::Compact);
}
