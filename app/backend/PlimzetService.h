#pragma once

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

} // namespace PlimzetService

} // namespace plimzet
