/*
 * Tests the two session stores directly. FileSessionStorage is checked for its round trip,
 * owner-only file permissions and its mapping of keys to paths. KeychainSessionStorage is checked
 * for its file fallback when the session bus address points nowhere. defaultService is checked for
 * a name that depends on XDG_DATA_HOME. Each environment variable a test changes is saved first
 * and put back at its end.
 */
#include "TestAwait.h"
#include "supabase/auth/FileSessionStorage.h"
#include "supabase/auth/KeychainSessionStorage.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace supabase;

TEST(SessionStorage, FileIsReadableOnlyByTheUser) {
    QTemporaryDir dir;
    FileSessionStorage storage(dir.path() + QStringLiteral("/sessions"));
    awaitTask(storage.store(QStringLiteral("sb-127-auth-token"), "{\"a\":1}"));
    EXPECT_EQ(awaitTask(storage.load(QStringLiteral("sb-127-auth-token"))), QByteArray("{\"a\":1}"));
    // The file must carry owner read and write and nothing for group or others; Qt reports the
    // current user's bits alongside the owner's.
    EXPECT_EQ(QFile::permissions(storage.filePath(QStringLiteral("sb-127-auth-token"))),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    // A key that is no plain file name cannot escape the directory.
    EXPECT_TRUE(
        storage.filePath(QStringLiteral("../x")).startsWith(storage.directory() + QStringLiteral("/")));
    // The key "../x" becomes a name inside the directory with no ".." left in it.
    EXPECT_FALSE(storage.filePath(QStringLiteral("../x")).contains(QStringLiteral("..")));
    awaitTask(storage.remove(QStringLiteral("sb-127-auth-token")));
    // After remove, load yields no value.
    EXPECT_FALSE(awaitTask(storage.load(QStringLiteral("sb-127-auth-token"))));
}

TEST(SessionStorage, KeychainWithoutSecretServiceFallsBackToTheFile) {
    // No session bus: QtKeychain cannot reach a Secret Service.
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // An address naming a socket path that does not exist makes every D-Bus connection attempt
    // fail.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    QTemporaryDir dir;
    KeychainSessionStorage storage(QStringLiteral("supabase-cpp/test"), dir.path());
    awaitTask(storage.store(QStringLiteral("key"), "secret"));
    EXPECT_TRUE(storage.usingFallback());
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/key")));
    EXPECT_EQ(awaitTask(storage.load(QStringLiteral("key"))), QByteArray("secret"));
    // EXPECT_* failures are non-fatal, so this restore still runs after a failed expectation.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

TEST(SessionStorage, ServiceNameSeparatesXdgHomes) {
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "/tmp/user-a/data");
    const QString first = KeychainSessionStorage::defaultService();
    qputenv("XDG_DATA_HOME", "/tmp/user-b/data");
    const QString second = KeychainSessionStorage::defaultService();
    qputenv("XDG_DATA_HOME", data);
    // Two data homes must give two service names, so the keychain entries of separate homes stay
    // apart.
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.startsWith(QStringLiteral("supabase-cpp/")));
}
