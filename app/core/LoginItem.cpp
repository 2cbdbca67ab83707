/*
 * Keeps the autostart entry in step with the session: follow() watches phaseChanged and repoints
 * an entry whose program is gone, the first Ready phase turns the entry on unless a decision is
 * stored, and setEnabled() stores the person's choice. Every write goes through apply(), which
 * rereads the entry from disk and signals only a real change.
 */
#include "core/LoginItem.h"

#include "core/AppState.h"
#include "core/CoreLog.h"
#include "platform/AutostartEntry.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QSettings>

namespace plimzet {

namespace {

// Set once the item was turned on by itself or chosen by the person: it is never forced again.
const QString decidedKey = QStringLiteral("openAtLoginDecided");

} // namespace

// Starts from what is on disk, so enabled is right even before follow() is called.
LoginItem::LoginItem() : m_enabled(AutostartEntry::isEnabled()) {}

LoginItem &LoginItem::shared() {
    static LoginItem *const instance = new LoginItem();
    return *instance;
}

LoginItem *LoginItem::create(QQmlEngine *, QJSEngine *) {
    LoginItem *instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void LoginItem::follow(AppState &state, const QString &program) {
    m_program = program.isEmpty() ? QCoreApplication::applicationFilePath() : program;
    // Calling follow() again drops the old state's connections, so phase changes are not handled
    // twice.
    if (m_state)
        disconnect(m_state, nullptr, this, nullptr);
    m_state = &state;
    connect(m_state, &AppState::phaseChanged, this, &LoginItem::onPhaseChanged);
    // The binary the entry named was moved or removed (a rebuilt tree, an uninstalled copy).
    if (AutostartEntry::isEnabled() && AutostartEntry::program().isEmpty())
        apply(true);
    onPhaseChanged();
}

void LoginItem::setEnabled(bool enabled) {
    QSettings().setValue(decidedKey, true);
    apply(enabled);
}

void LoginItem::apply(bool enabled) {
    if (!AutostartEntry::setEnabled(enabled, m_program.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                 : m_program))
        qCWarning(lcCore) << "could not" << (enabled ? "write" : "remove") << AutostartEntry::path();
    const bool now = AutostartEntry::isEnabled();
    if (now != m_enabled) {
        m_enabled = now;
        qCInfo(lcCore) << "open at login:" << (m_enabled ? "on" : "off");
        emit enabledChanged();
    }
}

void LoginItem::onPhaseChanged() {
    if (!m_state || m_state->phase() != AppState::Ready || QSettings().value(decidedKey, false).toBool())
        return;
    // The flag is written before apply(), so a failing write is not retried at the next Ready
    // phase.
    QSettings().setValue(decidedKey, true);
    apply(true);
}

} // namespace plimzet
