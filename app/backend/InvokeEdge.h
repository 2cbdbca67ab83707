#pragma once

#include "JsonFields.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <exception>

// Calls the edge function `name` through the shared client with `body` as its JSON body and
// returns the answer's body. A non-success answer is raised as mapFunctionsError() turns it;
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

// The error the caller sees for a failed edge-function call. A non-success answer whose body
// holds {"message": "…"} (not empty) becomes PlimzetError(code, message); otherwise a non-empty
// UTF-8 body becomes PlimzetError(body text). Everything else — an empty or non-UTF-8 body, a
// relay failure, any other error — is returned unchanged.
std::exception_ptr mapFunctionsError(std::exception_ptr error);
