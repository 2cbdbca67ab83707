#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace plimzet {

class AppState;

// "Open at Login": whether the desktop starts this program when the person logs in, backed by
// the XDG autostart entry (see AutostartEntry). A tray app that is not running receives nothing,
// so it is turned on by itself the first time the person is signed in and ready on this machine;
// from then on only the person turns it off or on (the menu's check mark). An entry left naming a
// binary that no longer exists is pointed at the running one.
//
// enabled reads the file system on every change; a write that fails leaves it as it was (and says
// so on standard error). Main thread only; exposed to QML as the singleton LoginItem.
class LoginItem : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    static LoginItem &shared();
    static LoginItem *create(QQmlEngine *, QJSEngine *);

    // Follows the app state from now on (turning the item on once, as above); `program` is what
    // the entry starts, the running binary by default.
    void follow(AppState &state, const QString &program = {});

    bool enabled() const { return m_enabled; }
    // The person's choice; it stands from then on.
    void setEnabled(bool enabled);

signals:
    void enabledChanged();

private:
    LoginItem();
    void apply(bool enabled);
    void onPhaseChanged();

    AppState *m_state = nullptr;
    QString m_program;
    bool m_enabled = false;
};

} // namespace plimzet
