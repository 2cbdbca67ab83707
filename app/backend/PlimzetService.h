#pragma once

#include "records/Plimzet.h"
#include "records/PlimzetSettings.h"
#include "records/PlimzetWithProfiles.h"
#include "records/SendResponse.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace plimzet {

// Sending plimzets (through the edge function "send-plimzet") and listing the history.
namespace PlimzetService {

// The sender is the signed-in user; edge-function failures arrive as PlimzetError.
QCoro::Task<SendResponse> send(QString toUserId, QString emoji, PlimzetSettings settings);

// The newest `limit` plimzets the user sent or received (only those exchanged with withUserId
// when given), newest first, with both profiles embedded. Empty when nobody is signed in.
QCoro::Task<QList<PlimzetWithProfiles>> listRecent(int limit, std::optional<QString> withUserId);

// Up to `limit` plimzets sent to the signed-in user whose created_at is at or after `since`
// (ISO 8601), oldest first: what arrived while the app was not listening. With no `since`, the
// newest one alone (what the app takes as already seen when it first listens for an account).
// Rows that do not decode are left out. Empty when nobody is signed in.
QCoro::Task<QList<Plimzet>> listReceived(std::optional<QString> since, int limit);

} // namespace PlimzetService

} // namespace plimzet
