#pragma once

#include "platform/MotionSetting.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

class QJSEngine;
class QQmlEngine;

namespace plimzet {

// How plimzets move, as the person chose in the main menu (QML singleton Motion in
// Plimzet.Core): "system" follows the desktop's reduce-motion setting, "calm" always plays the
// calm version, "full" always the full one. The choice is kept in the settings under
// "plimzet.motion" ("system" when absent or unknown). Whenever the outcome changes it is handed
// to the apply function: by default the overlays of every display. Main thread only.
class MotionChoice : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Motion)
    QML_SINGLETON
    Q_PROPERTY(QString choice READ choice WRITE setChoice NOTIFY choiceChanged)
    Q_PROPERTY(bool calm READ calm NOTIFY calmChanged)

public:
    using Apply = std::function<void(bool calm)>;

    explicit MotionChoice(std::unique_ptr<MotionSetting> system, Apply apply, QObject *parent = nullptr);

    // The program's one choice, over the desktop's setting and the overlays; made on first use.
    static MotionChoice &shared();
    static MotionChoice *create(QQmlEngine *, QJSEngine *);

    QString choice() const { return m_choice; }
    // Stores the choice; anything but "calm" and "full" means "system".
    void setChoice(const QString &choice);
    bool calm() const { return m_calm; }

signals:
    void choiceChanged();
    void calmChanged();

private:
    void update();

    std::unique_ptr<MotionSetting> m_system;
    Apply m_apply;
    QString m_choice;
    bool m_calm = false;
};

} // namespace plimzet
