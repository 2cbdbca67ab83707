#pragma once

#include <QString>

namespace plimzet {

// The desktop's "start at login" for this program: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/plimzet.desktop, whose Exec line names a program binary. Present and
// not hidden means on. setEnabled(true) writes the entry for `program` (replacing whatever was
// there); setEnabled(false) removes it. Both answer whether the file system now says what was asked.
class AutostartEntry {
public:
    static QString path();

    static bool isEnabled();
    // The program the entry starts (resolved; empty when there is none or it no longer exists).
    static QString program();
    static bool setEnabled(bool enabled, const QString &program);
};

} // namespace plimzet
