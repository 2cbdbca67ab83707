/*
 * Tests the prompt lines: reading them from a JSON file, picking one at random while avoiding the
 * line on show, and the lines built into the program. readFrom is checked against a table of file
 * shapes, each written into a fresh temporary directory. In that table, every shape that is not a
 * non-empty array of strings yields the one-line fallback, and duplicates in a valid array are
 * kept.
 */
#include "screens/Prompts.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

struct ResourceCase {
    const char *name;
    std::optional<QByteArray> contents; // absent: no file at all
    QStringList expected;
};

class PromptResource : public ::testing::TestWithParam<ResourceCase> {};

TEST_P(PromptResource, GivesItsLinesOrTheFallback) {
    const ResourceCase &c = GetParam();
    // The directory and its file are removed when the test ends, so no case sees another's file.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prompts.json"));
    // For the missing case nothing is written, and readFrom gets a path with no file behind it.
    if (c.contents) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*c.contents);
    }
    EXPECT_EQ(Prompts::readFrom(path), c.expected);
}

const QStringList fallback{QStringLiteral("Send a confetti of emojis to a friend.")};

// The last argument names each instance after its case; GoogleTest accepts such names only if they
// hold letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Shapes, PromptResource,
                         ::testing::Values(ResourceCase{"missing", std::nullopt, fallback},
                                           ResourceCase{"emptyArray", QByteArray("[]"), fallback},
                                           ResourceCase{"object", QByteArray(R"({"a":"b"})"), fallback},
                                           ResourceCase{"numbers", QByteArray("[1,2]"), fallback},
                                           ResourceCase{"someNotText", QByteArray(R"(["a",2])"), fallback},
                                           ResourceCase{"notJson", QByteArray("[\"a\","), fallback},
                                           ResourceCase{"oneLine", QByteArray(R"(["Only me"])"),
                                                        QStringList{"Only me"}},
                                           ResourceCase{"duplicatesKept", QByteArray(R"(["A","A","B"])"),
                                                        QStringList{"A", "A", "B"}}),
                         [](const auto &param) { return std::string(param.param.name); });

TEST(Prompts, PickAvoidsTheLineOnShowWheneverAnotherExists) {
    struct Case {
        QStringList lines;
        std::optional<QString> excluding;
        QSet<QString> possible;
    };
    const QList<Case> cases{
        {{"A", "B"}, QStringLiteral("A"), {"B"}},
        {{"A", "B"}, QStringLiteral("B"), {"A"}},
        {{"A", "A", "B"}, QStringLiteral("A"), {"B"}},
        {{"A", "A"}, QStringLiteral("A"), {"A"}},
        {{"Only"}, QStringLiteral("Only"), {"Only"}},
        {{"A", "B", "C"}, std::nullopt, {"A", "B", "C"}},
        {{"A", "B", "C"}, QStringLiteral("X"), {"A", "B", "C"}},
    };
    for (const Case &c : cases) {
        QSet<QString> seen;
        // With 200 draws, a possible line that never turns up would be very unlikely if picks are
        // spread out, so seen must equal possible exactly. For example, from A, A, B excluding A
        // only B may appear; from A, A excluding A no other line exists, so A is allowed.
        for (int i = 0; i < 200; ++i)
            seen.insert(Prompts::pick(c.lines, c.excluding));
        EXPECT_EQ(seen, c.possible) << c.lines.join(u',').toStdString();
    }
}

TEST(Prompts, TheShippedLinesAreOurOwnShortOnes) {
    const QStringList &lines = Prompts::all();
    ASSERT_GT(lines.size(), 1);
    // The built-in lines must differ from the fallback, and each must be non-blank and at most 60
    // characters.
    EXPECT_NE(lines, fallback);
    for (const QString &line : lines) {
        EXPECT_FALSE(line.trimmed().isEmpty());
        EXPECT_LE(line.size(), 60) << line.toStdString();
    }
}

} // namespace
