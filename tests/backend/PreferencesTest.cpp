/*
 * Checks how Preferences stores and reads the saved send settings under the QSettings key
 * plimzet.sendSettings. A round trip must write compact JSON bytes, and reading must accept only a
 * byte array that holds a JSON object with all three known fields. The fixture points both the
 * native and the INI user-scope settings at a new temporary folder for each test, so every test
 * starts with nothing stored. The store helper writes raw values around Preferences, so the read
 * path can be fed values that Preferences would never write.
 */
#include "backend/Preferences.h"

#include "TestPrinting.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// Points the application's QSettings at a scratch folder for each test.
class PreferencesTest : public ::testing::Test {
protected:
    // The organization and application names must be set before any default-constructed QSettings
    // picks its file. Both formats are redirected so that the scratch folder is used whichever
    // format the platform uses. If the assert fails, SetUp returns before any path is changed.
    void SetUp() override {
        ASSERT_TRUE(scratch.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("PlimzetTest"));
        QCoreApplication::setApplicationName(QStringLiteral("PreferencesTest"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, scratch.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, scratch.path());
    }

    // Writes straight to the key, bypassing Preferences. sync flushes the value so that the fresh
    // QSettings objects in the test read it back.
    static void store(const QVariant &value) {
        QSettings settings;
        settings.setValue(QStringLiteral("plimzet.sendSettings"), value);
        settings.sync();
    }

    // Each test gets its own fixture object, so the folder is new for every test and is removed
    // after it.
    QTemporaryDir scratch;
};

TEST_F(PreferencesTest, NothingStoredIsAbsent) {
    EXPECT_EQ(Preferences::savedSendSettings(), std::nullopt);
}

// The expected bytes have their keys in alphabetical order and no whitespace. The second save must
// overwrite the first.
TEST_F(PreferencesTest, SavedSettingsComeBackAsCompactJsonBytes) {
    const SavedSendSettings settings{PlimzetIntensity::medium, PlimzetDuration::brief, PlimzetStyle::rise};
    Preferences::saveSendSettings(settings);
    EXPECT_EQ(Preferences::savedSendSettings(), settings);
    const QVariant stored = QSettings().value(QStringLiteral("plimzet.sendSettings"));
    // The value must be stored as bytes, not as a string.
    EXPECT_EQ(stored.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(stored.toByteArray(),
              QByteArray(R"({"duration":"brief","intensity":"medium","style":"rise"})"));

    const SavedSendSettings other{PlimzetIntensity::massive, PlimzetDuration::epic, PlimzetStyle::burst};
    Preferences::saveSendSettings(other);
    EXPECT_EQ(Preferences::savedSendSettings(), other);
}

// Each case overwrites the same key and is then read through Preferences.
TEST_F(PreferencesTest, StoredValuesAreReadOrIgnored) {
    struct Case {
        const char *name;
        QVariant stored;
        std::optional<SavedSendSettings> expected;
    };
    // A case with its keys out of order and an extra key still decodes. A missing field, a raw
    // value in the wrong case, text that is not JSON, a JSON array, and valid JSON stored as a
    // QString rather than a QByteArray all read as absent.
    const Case cases[] = {
        {"key order and extra keys",
         QByteArray(R"({"style":"left","x":[1],"intensity":"tiny","duration":"epic"})"),
         SavedSendSettings{PlimzetIntensity::tiny, PlimzetDuration::epic, PlimzetStyle::left}},
        {"style missing", QByteArray(R"({"intensity":"tiny","duration":"epic"})"), std::nullopt},
        {"unknown raw string", QByteArray(R"({"intensity":"Tiny","duration":"epic","style":"left"})"),
         std::nullopt},
        {"not JSON", QByteArray("intensity=tiny"), std::nullopt},
        {"JSON but not an object", QByteArray("[]"), std::nullopt},
        {"text instead of data", QStringLiteral(R"({"intensity":"tiny","duration":"epic","style":"left"})"),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        store(c.stored);
        EXPECT_EQ(Preferences::savedSendSettings(), c.expected);
        // Reading must neither rewrite nor remove a value it rejects.
        EXPECT_EQ(QSettings().value(QStringLiteral("plimzet.sendSettings")), c.stored)
            << "reading must leave the stored value untouched";
    }
}

} // namespace
