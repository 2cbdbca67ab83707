#pragma once

#include <QString>
#include <exception>

// The text a screen shows for a failure: the error's own description (for PlimzetError exactly its
// message, so the backend's wording reaches the user unchanged).
namespace plimzet {

QString errorText(std::exception_ptr error);

} // namespace plimzet
