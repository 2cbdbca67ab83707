#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QProcess;

namespace plimzet {

// Makes the running program the one that opens plimzet:// addresses for this user, as browsers
// find it: through the desktop's MIME associations, asked and set with xdg-mime.
//
// ensure() asks which launcher entry handles the scheme. When that entry starts this very program,
// nothing changes. Otherwise an installed entry named plimzet.desktop that starts this program
// (an installed copy) becomes the handler; failing that, this program writes its own entry,
// plimzet-local.desktop under $XDG_DATA_HOME/applications with this binary in its Exec line,
// refreshes that folder's MIME cache (update-desktop-database, where present) and makes it the
// handler. So a build tree run from anywhere takes the scheme over, and an entry of a binary that
// is gone is replaced. Our own entry, once it names a binary that no longer exists, is removed
// whichever entry handles the scheme.
//
// Runs the tools asynchronously and never blocks the event loop; finished() reports the entry
// that handles the scheme afterwards (empty, with a reason in problem(), when it could not be
// settled: xdg-mime missing or failing, or the entry not writable). One ensure() at a time.
class SchemeHandler : public QObject {
    Q_OBJECT
public:
    // `program` defaults to the running binary.
    explicit SchemeHandler(QString program = {}, QObject *parent = nullptr);
    ~SchemeHandler() override;

    static QString scheme() { return QStringLiteral("plimzet"); }
    static QString ownEntryId() { return QStringLiteral("plimzet-local.desktop"); }
    static QString installedEntryId() { return QStringLiteral("plimzet.desktop"); }
    // Where this program's own entry is written.
    static QString ownEntryPath();
    // The full contents of the entry that starts `program` for plimzet:// addresses.
    static QString ownEntryContents(const QString &program);

    void ensure();
    const QString &problem() const { return m_problem; }

signals:
    // `entryId` handles plimzet:// now; `changed` when this call made it so.
    void finished(const QString &entryId, bool changed);

private:
    void onQueried(const QString &current);
    void makeDefault(const QString &entryId);
    void fail(const QString &problem);
    void run(const QString &program, const QStringList &arguments,
             std::function<void(bool ok, const QString &output)> done);
    // The launcher entry file with this id, as the desktop looks it up (data home first).
    static QString locateEntry(const QString &entryId);

    QString m_program;
    QString m_problem;
    QProcess *m_process = nullptr;
};

} // namespace plimzet
