/*
 * Turns a captured exception into the text a screen shows, falling back to a generic sentence when
 * the exception has no description.
 */
#include "screens/ErrorText.h"

#include "backend/ErrorMessage.h"
#include "screens/ScreensLog.h"

namespace plimzet {

QString errorText(std::exception_ptr error) {
    try {
        // Rethrows the captured exception so its type can be matched by the handlers below.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorMessage(e);
    } catch (...) {
        qCWarning(lcScreens) << "a failure without a description";
        return QStringLiteral("Something went wrong.");
    }
}

} // namespace plimzet
