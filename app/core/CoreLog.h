#pragma once

#include <QLoggingCategory>

// The app core's and the program's logging category, "plimzet.core".
namespace plimzet {
Q_DECLARE_LOGGING_CATEGORY(lcCore)
}
