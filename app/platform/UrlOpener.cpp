/*
 * Routes open() to a replacement function when one is set, otherwise to QDesktopServices::openUrl.
 */
#include "platform/UrlOpener.h"

#include <QDesktopServices>

namespace plimzet {

namespace {

// A function-local static, created on first use.
UrlOpener::Open &replacement() {
    static UrlOpener::Open open;
    return open;
}

} // namespace

bool UrlOpener::open(const QUrl &url) {
    if (replacement())
        return replacement()(url);
    return QDesktopServices::openUrl(url);
}

void UrlOpener::setForTesting(Open open) {
    replacement() = std::move(open);
}

} // namespace plimzet
