/*
 * Forwards desktop launch and address-open requests to an AppState, which is the shared one unless
 * another is given.
 */
#include "core/AppDelegate.h"

#include "async/StartTask.h"
#include "core/AppState.h"

namespace plimzet {

AppDelegate::AppDelegate(AppState *state, QObject *parent)
    : QObject(parent), m_state(state ? state : &AppState::shared()) {}

void AppDelegate::applicationDidFinishLaunching() {
    m_state->playWelcomeIfNeeded();
}

void AppDelegate::openUrls(const QStringList &addresses) {
    for (const QString &address : addresses) {
        // section() returns the text before the first colon, or the whole text if there is none,
        // so the contains() check keeps a bare "plimzet" out.
        if (address.section(u':', 0, 0) != QLatin1String("plimzet") || !address.contains(u':'))
            continue;
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid())
            continue;
        startTask(m_state, m_state->handleAuthCallback(url));
    }
}

} // namespace plimzet
