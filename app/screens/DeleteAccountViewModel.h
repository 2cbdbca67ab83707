#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <functional>

// The delete-account confirmation's logic: the deletion with its busy flag, button label and
// error. On success deleted() is emitted and the flag stays on: the screen is about to go (the
// owner signs out), and nothing may start the deletion again meanwhile. A failure shows as its
// message and the confirmation stays, ready to try again. A deletion still running when the
// confirmation goes away is not reported to it.
namespace plimzet {

class DeleteAccountViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString deleteLabel READ deleteLabel NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using Deleter = std::function<QCoro::Task<void>()>;

    explicit DeleteAccountViewModel(QObject *parent = nullptr);

    void setDeleter(Deleter deleter) { m_deleter = std::move(deleter); }

    bool busy() const { return m_busy; }
    QString deleteLabel() const;
    QString error() const { return m_error; }

    // The confirmation's "Delete account": ignored while a deletion runs.
    Q_INVOKABLE void confirm();

signals:
    void busyChanged();
    void errorChanged();
    // The account is gone on the backend; the owner signs out.
    void deleted();

private:
    QCoro::Task<void> runDelete();
    void setBusy(bool busy);
    void setError(const QString &error);

    Deleter m_deleter;
    bool m_busy = false;
    QString m_error;
};

} // namespace plimzet
