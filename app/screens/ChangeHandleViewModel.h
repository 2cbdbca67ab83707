#pragma once

#include "records/Profile.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <functional>

// The change-handle form's logic: the field (filtered while typing to lower-case letters, digits
// and "_"), whether it still names the present handle, and the save with its busy flag and error.
// The handle rule is the profile service's: whatever it refuses shows as its message. A save
// still running when the form goes away is not reported to it.
namespace plimzet {

class ChangeHandleViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString currentHandle READ currentHandle WRITE setCurrentHandle NOTIFY currentHandleChanged)
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(bool unchanged READ unchanged NOTIFY valueChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY canSaveChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using Updater = std::function<QCoro::Task<Profile>(QString handle)>;

    explicit ChangeHandleViewModel(QObject *parent = nullptr);

    void setUpdater(Updater updater) { m_updater = std::move(updater); }

    QString currentHandle() const { return m_currentHandle; }
    // Also fills the field with the handle, as the form does when it opens.
    void setCurrentHandle(const QString &handle);
    QString value() const { return m_value; }
    void setValue(const QString &typed);
    bool unchanged() const;
    bool canSave() const;
    bool busy() const { return m_busy; }
    QString saveLabel() const;
    QString error() const { return m_error; }

    Q_INVOKABLE void save();

signals:
    void currentHandleChanged();
    void valueChanged();
    void canSaveChanged();
    void busyChanged();
    void errorChanged();
    // The handle was changed: the app's ready profile becomes `profile`, then the form closes.
    void saved(const Profile &profile);
    // Save was asked with nothing to change.
    void back();

private:
    QCoro::Task<void> runSave(QString handle);
    void setBusy(bool busy);
    void setError(const QString &error);
    void updateCanSave(bool before);

    Updater m_updater;
    QString m_currentHandle;
    QString m_value;
    bool m_busy = false;
    QString m_error;
};

} // namespace plimzet
