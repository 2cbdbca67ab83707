/*
 * Makes the shared notification manager's denied status readable from QML through one object,
 * turning the manager's status changes into deniedChanged and passing refresh and settings
 * requests on to the manager.
 */
#include "core/NotificationAccess.h"

#include "async/StartTask.h"
#include "notifications/NotificationManager.h"

#include <QJSEngine>

namespace plimzet {

NotificationAccess::NotificationAccess() {
    connect(&NotificationManager::shared(), &NotificationManager::statusChanged, this,
            &NotificationAccess::deniedChanged);
}

NotificationAccess *NotificationAccess::create(QQmlEngine *, QJSEngine *) {
    // The function-local static returns the same object on every call, one call per QML engine;
    // C++ ownership stops an engine's garbage collector from deleting it.
    static NotificationAccess *const instance = new NotificationAccess();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

bool NotificationAccess::denied() const {
    return NotificationManager::shared().status() == NotificationManager::Status::denied;
}

void NotificationAccess::refresh() {
    startTask(this, NotificationManager::shared().refreshStatus());
}

void NotificationAccess::openSettings() {
    NotificationManager::shared().openSystemSettings();
}

} // namespace plimzet
