#include "platform/AutostartEntry.h"
#include "platform/DesktopEntry.h"
#include "platform/SchemeHandler.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// A home of the test's own: the XDG folders, a PATH with a bin folder of its own first (then the
// system's, for the desktop tools), and no desktop environment, so xdg-mime keeps to the files.
class ScratchHome : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Each variable is saved before any is changed. qgetenv gives a null array for a variable
        // that was unset, and TearDown uses that to unset it again rather than set it empty.
        for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                                 "PATH", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_CURRENT_DESKTOP",
                                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            m_saved.emplace_back(name, qgetenv(name));
        qputenv("XDG_DATA_HOME", path("data").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
        qputenv("XDG_DATA_DIRS", path("system").toUtf8());
        qputenv("XDG_CONFIG_DIRS", path("system-config").toUtf8());
        // The scratch bin folder comes first, so a bare 'plimzet' resolves to a script made there
        // before any installed one. The system folders follow so that xdg-mime and
        // desktop-file-validate are still found.
        qputenv("PATH", (path("bin") + ":/usr/local/bin:/usr/bin:/bin").toUtf8());
        // No bus and no display: xdg-mime's look for a desktop then fails at once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path("no-bus")).toUtf8());
        qunsetenv("DISPLAY");
        for (const char *name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            qunsetenv(name);
        // XDG_DATA_DIRS points at 'system', so entries written to system/applications are seen as
        // installed system-wide. The installed-copy case relies on this.
        for (const char *folder : {"data", "config", "system/applications", "bin"})
            QDir().mkpath(path(folder));
    }
    void TearDown() override {
        // A null saved value means the variable did not exist before SetUp, so it is removed
        // rather than set to an empty string.
        for (const auto &[name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // An executable stand-in for a plimzet binary.
    QString makeProgram(const QString &relative) const {
        const QString file = path(relative);
        // Parent folders are created first, so nested paths with spaces such as 'build
        // dir/app/plimzet' can be passed directly.
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("#!/bin/sh\n");
        out.close();
        // Execute rights for the owner are what let PATH lookup and resolveProgram accept the file
        // as a program.
        out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The canonical path resolves '..' and symlinks, so it compares equal to what DesktopEntry
        // resolves. It is empty if the file was not written.
        return QFileInfo(file).canonicalFilePath();
    }
    static QString queryDefault() {
        QProcess query;
        query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                                 QStringLiteral("x-scheme-handler/plimzet")});
        // Output is trimmed, so a scheme with no default gives an empty string.
        query.waitForFinished();
        return QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    }
    static void setDefault(const QString &entryId) {
        // execute blocks until xdg-mime exits, and its exit code is ignored.
        QProcess::execute(QStringLiteral("xdg-mime"),
                          {QStringLiteral("default"), entryId, QStringLiteral("x-scheme-handler/plimzet")});
    }
    struct Result {
        QString entryId;
        bool changed = false;
        bool finished = false;
    };
    // Returns the entry id and changed flag carried by the handler's finished signal. finished
    // stays false if no signal arrives within 15 s.
    static Result ensure(const QString &program) {
        SchemeHandler handler(program);
        Result result;
        QEventLoop loop;
        // The connection is made before ensure() so that a synchronous emit is caught too. In that
        // case result.finished is already true and the loop is never entered.
        QObject::connect(&handler, &SchemeHandler::finished, &loop,
                         [&](const QString &entryId, bool changed) {
                             result = {entryId, changed, true};
                             loop.quit();
                         });
        // Quits the loop after 15 s, so a handler that never finishes fails the expectations
        // instead of hanging the run.
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        handler.ensure();
        if (!result.finished)
            loop.exec();
        // Any problem the handler reports fails the test, with its text as the message.
        EXPECT_TRUE(handler.problem().isEmpty()) << handler.problem().toStdString();
        return result;
    }

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<const char *, QByteArray>> m_saved;
};

using DesktopEntryTest = ScratchHome;

TEST_F(DesktopEntryTest, AnExecLineNamesItsProgramBackWhateverThePath) {
    // The paths cover spaces, single and double quotes, shell metacharacters ($, backslash,
    // backtick) and non-ASCII letters.
    const QStringList paths = {
        QStringLiteral("/opt/plimzet/bin/plimzet"),
        QStringLiteral("/home/ann/My Builds/plimzet"),
        QStringLiteral("/home/ann/it's \"quoted\"/plimzet"),
        QStringLiteral("/tmp/$HOME/back\\slash/`tick`/plimzet"),
        QStringLiteral("/tmp/ünïcode/plimzet"),
    };
    for (const QString &program : paths) {
        SCOPED_TRACE(program.toStdString());
        // The Exec line built by execLine must parse back through execProgram to exactly the same
        // path, with the field code kept as a separate trailing %u.
        const QString line = DesktopEntry::execLine(program, QStringLiteral("%u"));
        EXPECT_TRUE(line.endsWith(QStringLiteral(" %u")));
        const QString entry = QStringLiteral("[Desktop Entry]\nName=Plimzet\nExec=") + line + u'\n';
        EXPECT_EQ(DesktopEntry::execProgram(entry), program) << line.toStdString();
    }
}

TEST_F(DesktopEntryTest, OnlyTheEntrysOwnExecCounts) {
    struct Case {
        const char *contents;
        const char *program;
    };
    // Each case pairs an entry with the program execProgram must find. Spaces around '=' are
    // accepted, and TryExec and Executable are not Exec. An Exec inside a Desktop Action group is
    // ignored, before or after the main group. A missing Exec or an unclosed quote gives an empty
    // string.
    const Case cases[] = {
        {"[Desktop Entry]\nExec=plimzet %u\n", "plimzet"},
        {"[Desktop Entry]\nExec = /usr/bin/plimzet\n", "/usr/bin/plimzet"},
        {"[Desktop Entry]\nTryExec=/nowhere\nExecutable=/nowhere\nExec=/usr/bin/plimzet\n",
         "/usr/bin/plimzet"},
        {"[Desktop Action quit]\nExec=/nowhere --quit\n[Desktop Entry]\nExec=/usr/bin/plimzet\n",
         "/usr/bin/plimzet"},
        {"[Desktop Entry]\nName=Plimzet\n[Desktop Action x]\nExec=/nowhere\n", ""},
        {"[Desktop Entry]\nExec=\"/never closed %u\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.contents);
        EXPECT_EQ(DesktopEntry::execProgram(QString::fromUtf8(c.contents)), QString::fromUtf8(c.program));
    }
}

TEST_F(DesktopEntryTest, ABareNameIsFoundInThePathAndAMissingProgramIsNone) {
    const QString program = makeProgram(QStringLiteral("bin/plimzet"));
    // A bare name is looked up along PATH and a path containing '..' is canonicalized; both give
    // the script's canonical path. A name or path that does not exist gives an empty string.
    EXPECT_EQ(DesktopEntry::resolveProgram(QStringLiteral("plimzet")), program);
    EXPECT_EQ(DesktopEntry::resolveProgram(path(QStringLiteral("bin/../bin/plimzet"))), program);
    EXPECT_EQ(DesktopEntry::resolveProgram(QStringLiteral("plimzet-nowhere")), QString());
    EXPECT_EQ(DesktopEntry::resolveProgram(path(QStringLiteral("gone/plimzet"))), QString());
}

TEST_F(DesktopEntryTest, TheAutostartEntryAppearsNamesTheProgramAndDisappears) {
    const QString program = makeProgram(QStringLiteral("build dir/app/plimzet"));
    EXPECT_FALSE(AutostartEntry::isEnabled());
    // The entry lives under XDG_CONFIG_HOME/autostart, which here is the scratch config folder.
    EXPECT_EQ(AutostartEntry::path(), path(QStringLiteral("config/autostart/plimzet.desktop")));

    ASSERT_TRUE(AutostartEntry::setEnabled(true, program));
    EXPECT_TRUE(AutostartEntry::isEnabled());
    EXPECT_EQ(AutostartEntry::program(), program);
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {AutostartEntry::path()});
    // The validation only counts if desktop-file-validate started and finished; where the tool is
    // absent the check is skipped.
    if (validate.waitForFinished()) {
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().constData();
    }

    // A desktop's own settings switch an entry off by hiding it.
    QFile entry(AutostartEntry::path());
    // isEnabled must read Hidden=true and report false even though the file still exists.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    EXPECT_FALSE(AutostartEntry::isEnabled());

    // Enabling again must rewrite the hidden entry so that it counts as enabled once more.
    ASSERT_TRUE(AutostartEntry::setEnabled(true, program));
    EXPECT_TRUE(AutostartEntry::isEnabled());
    ASSERT_TRUE(AutostartEntry::setEnabled(false, program));
    EXPECT_FALSE(QFile::exists(AutostartEntry::path()));
    // Disabling when no file exists still reports success.
    EXPECT_TRUE(AutostartEntry::setEnabled(false, program)) << "off twice is still off";
}

using SchemeHandlerTest = ScratchHome;

TEST_F(SchemeHandlerTest, AProgramWithNoEntryWritesItsOwnAndHandlesTheScheme) {
    const QString program = makeProgram(QStringLiteral("a build/app/plimzet"));
    // Precondition: the scratch home starts with no default handler for the scheme.
    ASSERT_EQ(queryDefault(), QString());
    const Result first = ensure(program);
    EXPECT_EQ(first.entryId, SchemeHandler::ownEntryId());
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(queryDefault(), SchemeHandler::ownEntryId());
    EXPECT_EQ(DesktopEntry::programOfFile(SchemeHandler::ownEntryPath()), program);

    // A second ensure with the same program finds its own entry already default and naming that
    // program, so changed is false.
    const Result again = ensure(program);
    EXPECT_EQ(again.entryId, SchemeHandler::ownEntryId());
    EXPECT_FALSE(again.changed) << "a handler already in place is left alone";
}

TEST_F(SchemeHandlerTest, AnEntryOfAnotherOrAGoneBinaryIsTakenOver) {
    const QString gone = makeProgram(QStringLiteral("old tree/plimzet"));
    const QString other = makeProgram(QStringLiteral("other tree/plimzet"));
    const QString program = makeProgram(QStringLiteral("new tree/plimzet"));
    // The entry is first written for 'gone', and that script is then deleted, so the entry names a
    // binary that no longer exists.
    ASSERT_EQ(ensure(gone).entryId, SchemeHandler::ownEntryId());
    QFile::remove(gone);
    // The last program started is the one the browser reaches, a removed build's or a living one's.
    for (const QString &previous : {QString(), other}) {
        if (!previous.isEmpty()) {
            ASSERT_TRUE(ensure(previous).changed);
        }
        const Result result = ensure(program);
        EXPECT_EQ(result.entryId, SchemeHandler::ownEntryId());
        EXPECT_TRUE(result.changed);
        EXPECT_EQ(DesktopEntry::programOfFile(SchemeHandler::ownEntryPath()), program);
        EXPECT_EQ(queryDefault(), SchemeHandler::ownEntryId());
    }
}

TEST_F(SchemeHandlerTest, AnInstalledCopyUsesTheInstalledEntryAndDropsAStaleOwnOne) {
    const QString build = makeProgram(QStringLiteral("build/plimzet"));
    ASSERT_EQ(ensure(build).entryId, SchemeHandler::ownEntryId());
    QFile::remove(build);

    const QString installed = makeProgram(QStringLiteral("bin/plimzet"));
    // A file in system/applications makes the program look installed. Its Exec names the bare
    // 'plimzet', which resolves through PATH to the script in bin.
    QFile entry(path(QStringLiteral("system/applications/plimzet.desktop")));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Plimzet\nExec=plimzet %u\n"
                "MimeType=x-scheme-handler/plimzet;\n");
    entry.close();

    // For the installed copy, ensure must choose the installed entry, make it the default and
    // delete the own entry left by the removed build.
    const Result result = ensure(installed);
    EXPECT_EQ(result.entryId, SchemeHandler::installedEntryId());
    EXPECT_TRUE(result.changed);
    EXPECT_EQ(queryDefault(), SchemeHandler::installedEntryId());
    EXPECT_FALSE(QFile::exists(SchemeHandler::ownEntryPath())) << "the entry of the removed build is gone";

    // Someone chose the build's entry meanwhile: the installed copy takes the scheme back.
    setDefault(SchemeHandler::ownEntryId());
    // After the default was pointed back at the own entry id, ensure must restore the installed
    // entry as the default.
    EXPECT_EQ(ensure(installed).entryId, SchemeHandler::installedEntryId());
    EXPECT_EQ(queryDefault(), SchemeHandler::installedEntryId());
}

} // namespace
