#pragma once

#include "records/SavedSendSettings.h"

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <optional>

namespace plimzet {

// The user's filters (mutes and blocks, read from the backend) and the last send settings (kept
// in the application's QSettings under "plimzet.sendSettings"). Nothing here ever fails.
namespace Preferences {

// The ids the user muted; empty on any failure, so a failing backend mutes nobody.
QCoro::Task<QSet<QString>> listMutes();
// The ids the user blocked; empty on any failure.
QCoro::Task<QSet<QString>> listBlocks();
// The same reads, with nothing on any failure (for a copy that must not take a failure for an
// empty list).
QCoro::Task<std::optional<QSet<QString>>> readMutes();
QCoro::Task<std::optional<QSet<QString>>> readBlocks();

// Absent when nothing readable is stored; an unreadable value stays in the store untouched.
std::optional<SavedSendSettings> savedSendSettings();
// Stores the settings as compact UTF-8 JSON bytes, replacing the earlier value.
void saveSendSettings(const SavedSendSettings &settings);

} // namespace Preferences

} // namespace plimzet
