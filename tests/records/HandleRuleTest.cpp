/*
 * Table tests for typed input. HandleRule::normalize trims and lowercases what was typed, and
 * isValid then judges the whole normalised text. FriendAddress::fromTyped reads typed text as an
 * email or as a handle, in normalised form, and gives no address for blank input.
 */
#include "records/HandleRule.h"

#include "TestPrinting.h"
#include "records/FriendAddress.h"

#include <gtest/gtest.h>

using namespace plimzet;

namespace {

TEST(HandleRule, NormalisesThenChecksTheWholeText) {
    struct Case {
        const char *typed;
        const char *normalized;
        bool valid;
    };
    // The cases pin the length bounds: "ab" fails, 20 characters pass and 21 fail. A hyphen, an
    // inner space and a non-ASCII letter fail; that letter is still lowercased. Trimming covers
    // spaces and tabs only.
    const Case cases[] = {
        {"  Alice_1\t", "alice_1", true},
        {"abc", "abc", true},
        {"a2345678901234567890", "a2345678901234567890", true},
        {"ab", "ab", false},
        {"a23456789012345678901", "a23456789012345678901", false},
        {"al-ice", "al-ice", false},
        {"bj\u00d8rn", "bj\u00f8rn", false},
        {"ali ce", "ali ce", false},
        {"", "", false},
        // Line breaks are not trimmed, and must not pass as the end of the handle.
        {"alice\n", "alice\n", false},
        {"\nalice", "\nalice", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const QString normalized = HandleRule::normalize(QString::fromUtf8(c.typed));
        EXPECT_EQ(normalized, QString::fromUtf8(c.normalized));
        // isValid is given the normalised text, so validity is judged after trimming, not on what
        // was typed.
        EXPECT_EQ(HandleRule::isValid(normalized), c.valid);
    }
    EXPECT_EQ(HandleRule::message(), QStringLiteral("Handle must be 3–20 chars: a–z, 0–9, underscore."));
}

TEST(FriendInput, HandleOrEmailFromWhatWasTyped) {
    struct Case {
        const char *typed;
        std::optional<FriendAddress> expected;
    };
    // "@@bob" shows only one leading @ is dropped; the rest stays in the handle.
    const Case cases[] = {
        {"  Bob@Example.ORG\t", FriendAddress{"bob@example.org", std::nullopt}},
        {"@Bob_1", FriendAddress{std::nullopt, "bob_1"}},
        {"Bob_1", FriendAddress{std::nullopt, "bob_1"}},
        {"@@bob", FriendAddress{std::nullopt, "@bob"}},
        {"   \t ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        const std::optional<FriendAddress> parsed = FriendAddress::fromTyped(QString::fromUtf8(c.typed));
        // ASSERT ends the test on a mismatch, so c.expected is dereferenced below only when both
        // sides hold a value.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->email, c.expected->email);
            EXPECT_EQ(parsed->handle, c.expected->handle);
        }
    }
}

} // namespace
