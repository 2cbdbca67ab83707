/*
 * Defines the one "plimzet.core" logging category that the header declares for all files.
 */
#include "core/CoreLog.h"

namespace plimzet {
Q_LOGGING_CATEGORY(lcCore, "plimzet.core")
}
