#include "TestBackend.h"
#include "backend/SupabaseClient.h"
#include "supabase/auth/FileSessionStorage.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// main() for the screens' rendered tests: a GUI application whose settings live in a scratch
// folder; when a test server is named (PLIMZET_TEST_URL), the shared backend client talks to it
// and keeps its session in the scratch folder too.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("PlimzetTest"));
    QCoreApplication::setApplicationName(QStringLiteral("ScreensTest"));
    QTemporaryDir scratch;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());
    const QString server = qEnvironmentVariable("PLIMZET_TEST_URL");
    if (!server.isEmpty()) {
        supabase::ClientOptions options;
        options.auth.storage = std::make_shared<supabase::FileSessionStorage>(scratch.filePath("session"));
        plimzet::configureSupabaseClient(QUrl(TestBackend::url()), QString::fromUtf8(TestBackend::anonKey()),
                                         options);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
