#pragma once

#include <QString>

// What the handle fields let through while typing: the text lower-cased, keeping only letters and
// numbers (in the Unicode sense, whole code points) and "_". The handle rule itself is the
// profile service's to enforce, so a letter outside a–z survives here and is refused on save.
namespace plimzet::HandleInput {

QString filter(const QString &typed);

// Whether `value`, trimmed of spaces and tabs and lower-cased, is `current` lower-cased.
bool sameHandle(const QString &value, const QString &current);

} // namespace plimzet::HandleInput
