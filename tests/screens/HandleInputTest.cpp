#include "screens/HandleInput.h"

#include <QList>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

TEST(HandleInput, KeepsLowercaseLettersNumbersAndUnderscores) {
    const QList<std::pair<QString, QString>> cases{
        {"alice_1", "alice_1"},
        {"Alice", "alice"},
        {"  bob smith ", "bobsmith"},
        {"@carol", "carol"},
        {"dä-ve!", "däve"}, // a letter outside a–z stays; the service refuses it on save
        {"ØRJAN", "ørjan"},
        {"x🔥y", "xy"},  // a character outside the basic plane goes whole, not half
        {"٣٤٥", "٣٤٥"}, // numbers in the Unicode sense
        {"", ""},
        {"   ", ""},
    };
    for (const auto &[typed, kept] : cases)
        EXPECT_EQ(HandleInput::filter(typed), kept) << typed.toStdString();
}

TEST(HandleInput, SameHandleIgnoresCaseAndSurroundingSpaces) {
    struct Case {
        QString value;
        QString current;
        bool same;
    };
    const QList<Case> cases{
        {"alice", "alice", true},   {" Alice\t", "alice", true}, {"alice", "Alice", true},
        {"alice2", "alice", false}, {"", "alice", false},        {"alice\n", "alice", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HandleInput::sameHandle(c.value, c.current), c.same) << c.value.toStdString();
}

} // namespace
