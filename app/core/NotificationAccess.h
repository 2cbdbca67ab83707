#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace plimzet {

// The screens' view of the notification manager (QML singleton Notifications in Plimzet.Core):
// whether notifications are denied, a refresh of that status, and the desktop's notification
// settings. Follows the shared manager; main thread only.
class NotificationAccess : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Notifications)
    QML_SINGLETON
    Q_PROPERTY(bool denied READ denied NOTIFY deniedChanged)

public:
    static NotificationAccess *create(QQmlEngine *, QJSEngine *);

    bool denied() const;
    // Asks again whether a notification server answers; `denied` follows.
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void openSettings();

signals:
    void deniedChanged();

private:
    NotificationAccess();
};

} // namespace plimzet
