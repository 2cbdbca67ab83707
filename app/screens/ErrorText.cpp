#include "screens/ErrorText.h"

#include "screens/ScreensLog.h"

namespace plimzet {

QString errorText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        qCWarning(lcScreens) << "a failure without a description";
        return QStringLiteral("Something went wrong.");
    }
}

} // namespace plimzet
