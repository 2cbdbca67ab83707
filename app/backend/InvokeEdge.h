#pragma once

#include "records/JsonFields.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>

namespace plimzet {

// Calls the edge function `name` through the shared client with `body` as its JSON body and
// returns the answer's body. A non-success answer is raised as edgeErrorFromBody() reads it;
// every other failure (no network, a relay error) unchanged.
QCoro::Task<QByteArray> invokeEdgeForBody(QString name, QJsonObject body);

// The same call, decoding the answer as `Result` (a record with fromJson); an answer that is
// not such an object raises DecodingError.
template <typename Result> QCoro::Task<Result> invokeEdge(QString name, QJsonObject body) {
    auto pending = invokeEdgeForBody(std::move(name), std::move(body));
    const QByteArray answer = co_await pending;
    co_return Result::fromJson(JsonFields::parseObject(answer));
}

// The same call, ignoring the answer's body.
QCoro::Task<void> invokeEdge(QString name, QJsonObject body);

} // namespace plimzet
