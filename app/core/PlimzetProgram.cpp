#include "core/PlimzetProgram.h"

#include "core/AppState.h"
#include "core/CoreLog.h"
#include "core/LoginItem.h"
#include "core/MotionChoice.h"

namespace plimzet {

PlimzetProgram::PlimzetProgram(QStringList addresses, QString socketPath, QObject *parent)
    : QObject(parent), m_addresses(std::move(addresses)), m_channel(std::move(socketPath)) {
    connect(&m_channel, &InstanceChannel::received, this, [this](const QStringList &received) {
        if (received.isEmpty())
            m_shell.showPanel();
        else
            m_delegate.openUrls(received);
    });
    // A program on its way out takes no more hand-overs: a start after "Quit" runs anew.
    connect(&m_shell, &PanelShell::quitting, &m_channel, &InstanceChannel::close);
    connect(&m_scheme, &SchemeHandler::finished, this, [this](const QString &entryId, bool changed) {
        if (entryId.isEmpty())
            qCWarning(lcCore) << "plimzet:// addresses may not reach this program:" << m_scheme.problem();
        else
            qCInfo(lcCore).noquote() << "plimzet:// opens this program through"
                                     << entryId + (changed ? QStringLiteral(" (registered now)") : QString());
    });
}

PlimzetProgram::Start PlimzetProgram::start() {
    switch (m_channel.claim(m_addresses)) {
    case InstanceChannel::Claim::HandedOver:
        return Start::HandedOver;
    case InstanceChannel::Claim::Failed:
        qCWarning(lcCore) << "Plimzet is already running but does not answer; not starting a second one";
        return Start::Failed;
    case InstanceChannel::Claim::Running:
        break;
    }
    // Without the socket the program still runs; only later starts cannot reach it.
    if (!m_channel.isListening())
        qCWarning(lcCore) << "addresses opened later will not reach this program:" << m_channel.errorString();
    if (!m_shell.start())
        return Start::Failed;
    // Follows the desktop's reduce-motion setting from launch, before the first burst.
    MotionChoice::shared();
    m_wake = std::make_unique<WakeWatch>();
    connect(m_wake.get(), &WakeWatch::resumed, &AppState::shared(), &AppState::resumeAfterSleep);
    connect(m_wake.get(), &WakeWatch::networkReturned, &AppState::shared(), &AppState::networkReturned);
    // The browser hands the sign-in back through the scheme, so it must reach this binary.
    m_scheme.ensure();
    LoginItem::shared().follow(AppState::shared());
    m_delegate.applicationDidFinishLaunching();
    if (!m_addresses.isEmpty())
        m_delegate.openUrls(m_addresses);
    return Start::Running;
}

} // namespace plimzet
