/*
 * Defines the screens' logging category declared in the header.
 */
#include "screens/ScreensLog.h"

namespace plimzet {
Q_LOGGING_CATEGORY(lcScreens, "plimzet.screens")
}
