#pragma once

#include <QUrl>
#include <functional>

namespace plimzet {

// Opens an address in the person's default browser (or the program registered for its scheme).
// open() answers whether the desktop took the address; it never blocks on the browser. Tests
// replace the desktop's opener with one of their own (setForTesting), which then serves every
// caller until reset.
class UrlOpener {
public:
    using Open = std::function<bool(const QUrl &)>;

    static bool open(const QUrl &url);
    // An empty function restores the desktop's opener.
    static void setForTesting(Open open);
};

} // namespace plimzet
