/*
 * Checks when the program asks Qt for the X11 (xcb) platform on Wayland. shouldPreferXcb is judged
 * on handmade environments. preferXcbOnWayland is judged on the real process environment. The
 * table test builds each environment with a small helper. The second test saves and restores the
 * four variables it touches, then checks that the first call sets QT_QPA_PLATFORM to xcb and
 * writes one stderr line, and that a second call changes and prints nothing.
 */
#include "overlay/PreferXcb.h"

#include <gtest/gtest.h>

using namespace plimzet;

namespace {

// Builds an environment from name–value pairs read as Latin-1. An empty value is inserted as a
// variable that is set but empty, not left out, so "empty platform choice" differs from having no
// QT_QPA_PLATFORM at all.
QProcessEnvironment environment(std::initializer_list<std::pair<const char *, const char *>> variables) {
    QProcessEnvironment result;
    for (const auto &[name, value] : variables)
        result.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    return result;
}

// The table expects xcb only when three things hold. Wayland shows by a non-empty WAYLAND_DISPLAY
// or by XDG_SESSION_TYPE equal to wayland in any letter case. DISPLAY is non-empty.
// QT_QPA_PLATFORM is unset or empty.
TEST(PreferXcbTest, OnlyAWaylandSessionWithAnXDisplayAndNoChosenPlatformGoesToXcb) {
    const struct {
        const char *what;
        QProcessEnvironment environment;
        bool xcb;
    } cases[] = {
        {"Wayland display and XWayland", environment({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}),
         true},
        {"session type only", environment({{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}), true},
        {"session type in capitals", environment({{"XDG_SESSION_TYPE", "Wayland"}, {"DISPLAY", ":1"}}), true},
        {"empty platform choice",
         environment({{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", ""}}), true},
        {"platform chosen",
         environment({{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}), false},
        {"xcb chosen already",
         environment({{"WAYLAND_DISPLAY", "w"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "xcb"}}), false},
        {"no XWayland to connect to", environment({{"WAYLAND_DISPLAY", "wayland-0"}}), false},
        {"empty X display", environment({{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ""}}), false},
        {"X11 session", environment({{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}), false},
        {"empty Wayland display", environment({{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}), false},
        {"nothing at all", environment({}), false},
    };
    // EXPECT rather than ASSERT, so every case runs and each failure is tagged with its
    // description.
    for (const auto &c : cases)
        EXPECT_EQ(shouldPreferXcb(c.environment), c.xcb) << c.what;
}

// Restores the variables the test changes.
class SavedVariables {
public:
    // Records the value and the set flag separately, because qgetenv gives an empty array both for
    // an unset variable and for an empty one.
    SavedVariables() {
        for (const char *name : names)
            saved.push_back({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
    }
    // Set variables get their old value back and the rest are unset, so a variable the test
    // created does not outlive it.
    ~SavedVariables() {
        for (const auto &variable : saved)
            variable.wasSet ? qputenv(variable.name, variable.value) : qunsetenv(variable.name);
    }
    // Must list every variable either test sets or unsets, or that change leaks into later tests.
    static constexpr const char *names[] = {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DISPLAY",
                                            "QT_QPA_PLATFORM"};

private:
    struct Variable {
        const char *name;
        QByteArray value;
        bool wasSet;
    };
    std::vector<Variable> saved;
};

TEST(PreferXcbTest, SetsThePlatformAndSaysSoOnceOnStderr) {
    // Constructed before any change, so its destructor restores the environment even when an
    // expectation fails.
    SavedVariables saved;
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    qputenv("DISPLAY", ":0");
    qunsetenv("QT_QPA_PLATFORM");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(preferXcbOnWayland());
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");
    // One newline means exactly one line was printed.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("QT_QPA_PLATFORM=xcb"), std::string::npos) << said;

    // The choice now stands, so a second call leaves it and says nothing.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(preferXcbOnWayland());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "xcb");
}

} // namespace
