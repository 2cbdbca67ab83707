#pragma once

namespace plimzet {

// Names the application once at start (organisation "Plimzet", application "plimzet"), so every
// setting of the app (Do Not Disturb, the welcome flag, the last send settings) lands in one
// QSettings file under $XDG_CONFIG_HOME/Plimzet/. Call before the first QSettings is made.
void applyApplicationIdentity();

} // namespace plimzet
