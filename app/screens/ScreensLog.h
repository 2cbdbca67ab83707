#pragma once

#include <QLoggingCategory>

// The screens' logging category, "plimzet.screens".
namespace plimzet {
Q_DECLARE_LOGGING_CATEGORY(lcScreens)
}
