/*
 * Folds the stored motion choice and the desktop's reduce-motion setting into one calm flag: the
 * constructor applies it once, then setChoice() and reducedChanged both go through update(), which
 * reapplies and signals only when the flag flips.
 */
#include "core/MotionChoice.h"

#include "overlay/ConfettiController.h"

#include <QJSEngine>
#include <QSettings>

namespace plimzet {

namespace {

const QString motionKey = QStringLiteral("plimzet.motion");
const QString followSystem = QStringLiteral("system");
const QString alwaysCalm = QStringLiteral("calm");
const QString alwaysFull = QStringLiteral("full");

QString known(const QString &choice) {
    return choice == alwaysCalm || choice == alwaysFull ? choice : followSystem;
}

} // namespace

MotionChoice::MotionChoice(std::unique_ptr<MotionSetting> system, Apply apply, QObject *parent)
    : QObject(parent), m_system(std::move(system)), m_apply(std::move(apply)),
      m_choice(known(QSettings().value(motionKey).toString())) {
    connect(m_system.get(), &MotionSetting::reducedChanged, this, &MotionChoice::update);
    m_calm = m_choice == alwaysCalm || (m_choice == followSystem && m_system->reduced());
    // Applied even when false, so the overlays start from the stored choice.
    m_apply(m_calm);
}

MotionChoice &MotionChoice::shared() {
    static MotionChoice *const instance = new MotionChoice(
        std::make_unique<MotionSetting>(), [](bool calm) { ConfettiController::shared().setCalm(calm); });
    return *instance;
}

MotionChoice *MotionChoice::create(QQmlEngine *, QJSEngine *) {
    MotionChoice *instance = &shared();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void MotionChoice::setChoice(const QString &choice) {
    const QString chosen = known(choice);
    // Written before the comparison, so an unknown stored value is replaced by "system".
    QSettings().setValue(motionKey, chosen);
    if (chosen == m_choice)
        return;
    m_choice = chosen;
    emit choiceChanged();
    update();
}

void MotionChoice::update() {
    // Example: with choice "system" and reduced motion off, switching to "full" keeps calm false,
    // so nothing is applied.
    const bool calm = m_choice == alwaysCalm || (m_choice == followSystem && m_system->reduced());
    if (calm == m_calm)
        return;
    m_calm = calm;
    m_apply(calm);
    emit calmChanged();
}

} // namespace plimzet
