#pragma once

namespace plimzet {

// Sets up the running QApplication as the program needs it: the application's identity (where its
// settings live), no quitting when the panel's window closes (the tray icon stays), and the
// panel's 13-point text as the default, drawn by Qt Quick's software renderer. Call right after the
// QApplication is made.
void prepareProgramApplication();

} // namespace plimzet
