/*
 * Checks how KeychainSessionStorage behaves on a private session bus. With no Secret Service it
 * falls back to a file under the given directory. With a Secret Service that answers with an error
 * it throws and does not fall back. RefusingSecretService claims the secrets bus name and an
 * object tree at "/", counts each message it gets, and replies to each with one fixed D-Bus error.
 * The refusing test builds one such service per error name and runs store, load, remove and store
 * again against it. After each operation it checks that no fallback was taken and that the
 * temporary directory is still empty.
 */
#include "TestAwait.h"
#include "supabase/Error.h"
#include "supabase/auth/KeychainSessionStorage.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace supabase;

// Runs on a session bus of its own with nothing on it to start on demand
// (tests/support/bare-session-bus.conf).

namespace {

// A Secret Service that exists but answers every request with the given D-Bus error, as a
// keyring does that will not unlock.
class RefusingSecretService : public QDBusVirtualObject {
public:
    // Registration counts only if both the object tree and the bus name are taken; the test
    // asserts `registered` before relying on the service.
    explicit RefusingSecretService(QString errorName) : m_errorName(std::move(errorName)) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        registered = bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath) &&
                     bus.registerService(QStringLiteral("org.freedesktop.secrets"));
    }
    // Releasing the name and the tree lets the next loop iteration register a fresh service with
    // another error name.
    ~RefusingSecretService() override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(QStringLiteral("org.freedesktop.secrets"));
        bus.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    }

    // No introspection data is offered: the storage's calls get the error reply whatever they ask
    // for.
    QString introspect(const QString &) const override { return {}; }
    // SubPath registration routes calls to "/" and every path below it here, so any object the
    // client addresses gets the same error; returning true marks the message as handled.
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        ++calls;
        connection.send(
            message.createErrorReply(m_errorName, QStringLiteral("The keyring refuses to unlock")));
        return true;
    }

    bool registered = false;
    int calls = 0;

private:
    QString m_errorName;
};

} // namespace

TEST(SecretService, NoneOnTheBusMeansTheUserOnlyFile) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    QTemporaryDir dir;
    KeychainSessionStorage storage(QStringLiteral("supabase-cpp/test"), dir.path());
    awaitTask(storage.store(QStringLiteral("key"), "secret"));
    EXPECT_TRUE(storage.usingFallback());
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/key")));
    EXPECT_EQ(awaitTask(storage.load(QStringLiteral("key"))), QByteArray("secret"));
}

// A Secret Service that is there but fails is reported, every time, and nothing reaches the disk,
// whatever its error: locked, a failed unlock (no prompt could be shown), or a refusal.
TEST(SecretService, OneThatRefusesIsReportedAndNothingIsWrittenToDisk) {
    const char *const errors[] = {"org.freedesktop.Secret.Error.IsLocked",
                                  "org.freedesktop.DBus.Error.Failed",
                                  "org.freedesktop.DBus.Error.AccessDenied"};
    for (const char *errorName : errors) {
        SCOPED_TRACE(errorName);
        RefusingSecretService service{QString::fromLatin1(errorName)};
        ASSERT_TRUE(service.registered);
        QTemporaryDir dir;
        KeychainSessionStorage storage(QStringLiteral("supabase-cpp/test"), dir.path());

        // Wrapping each call in a Task<void> lambda drops load's value, so all four operations can
        // be awaited and checked the same way.
        const struct {
            const char *name;
            std::function<QCoro::Task<void>()> operation;
        } operations[] = {
            {"store",
             [&]() -> QCoro::Task<void> { co_await storage.store(QStringLiteral("key"), "secret"); }},
            {"load", [&]() -> QCoro::Task<void> { co_await storage.load(QStringLiteral("key")); }},
            {"remove", [&]() -> QCoro::Task<void> { co_await storage.remove(QStringLiteral("key")); }},
            {"store again",
             [&]() -> QCoro::Task<void> { co_await storage.store(QStringLiteral("key"), "secret"); }},
        };
        for (const auto &operation : operations) {
            SCOPED_TRACE(operation.name);
            try {
                awaitTask(operation.operation());
                // Reaching this line means the operation succeeded against a service that refuses
                // everything.
                ADD_FAILURE() << "no error";
            } catch (const Error &error) {
                EXPECT_TRUE(error.message().startsWith(QStringLiteral("Keychain "))) << error.what();
            }
            // This is checked after every operation, the second store included, so a later refusal
            // never switches the storage to the file either.
            EXPECT_FALSE(storage.usingFallback());
            EXPECT_TRUE(QDir(dir.path()).isEmpty());
        }
        // Shows that the storage did reach this service, rather than failing before any call went
        // over the bus.
        EXPECT_GT(service.calls, 0);
    }
}
