/*
 * Checks the fixed emoji table and its search. The tests pin the exact order of the 110 entries,
 * one to three lowercase keywords each (202 in all), which five end in a variation selector, the
 * keywords of listed entries, and which entries share a grouping keyword. Search returns row
 * indices into EmojiTable::all(), and charactersOf maps them back to characters, so results
 * compare as space-joined strings. The last test drives EmojiPickerModel through two queries and
 * counts its countChanged signals.
 */
#include "screens/EmojiTable.h"

#include "screens/EmojiPickerModel.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace plimzet;
using namespace Qt::Literals::StringLiterals;

namespace {

// Maps row indices to their characters in the order given, joined by single spaces. An empty list
// gives an empty string, which is how the "no match" search cases compare equal to "".
QString charactersOf(const QList<int> &rows) {
    QStringList out;
    for (int row : rows)
        out.append(EmojiTable::all()[row].character);
    return out.join(u' ');
}

// Comparing the whole joined sequence catches an insertion, a removal or a swap at once. The
// distinct-count and keyword-total checks below pin the size separately.
TEST(EmojiTable, HoldsTheEntriesInOrderWithTheirKeywords) {
    const QList<EmojiEntry> &table = EmojiTable::all();
    // clang-format measures emoji by their bytes and moves these lines again on every run.
    // clang-format off
    const QString order = QStringLiteral(
        "✨ 🎉 🎊 ❤️ 🧡 💛 💚 💙 💜 🖤 🤍 💖 "
        "💕 💘 🌟 ⭐ 💫 🌈 🔥 ⚡ ☀️ 🌞 🌙 ☁️ "
        "❄️ 💧 🌸 🌺 🌻 🌹 🌷 🌼 🍀 🍕 🍔 🌮 "
        "🍦 🍰 🎂 🍩 🍪 🍿 🍫 ☕ 🍵 🍺 🍷 🥂 "
        "😀 😂 🤣 😊 😎 🥰 😍 🤩 🤗 😜 🙃 😇 "
        "🤔 😴 🤤 🥳 😭 😱 🥺 🤯 💀 👻 👽 🤖 "
        "👋 👍 👎 👏 🙌 🙏 💪 🤝 ✌️ 🤘 🫶 🐶 "
        "🐱 🐭 🐹 🐰 🦊 🐻 🐼 🐨 🦁 🐸 🐵 🦄 "
        "🦋 🐢 🎁 🎈 🎀 💌 💎 🏆 🥇 🎯 🎵 🎶 "
        "💃 🕺");
    // clang-format on
    QStringList characters;
    int keywordCount = 0;
    QSet<QString> unique;
    // Only lowercase a–z, one word, so a keyword such as "Hot", "thumbs up" or "no1" fails the
    // entry it sits on.
    static const QRegularExpression plainWord(QStringLiteral("^[a-z]+$"));
    for (const EmojiEntry &entry : table) {
        characters.append(entry.character);
        unique.insert(entry.character);
        EXPECT_GE(entry.keywords.size(), 1) << entry.character.toStdString();
        EXPECT_LE(entry.keywords.size(), 3) << entry.character.toStdString();
        keywordCount += int(entry.keywords.size());
        for (const QString &keyword : entry.keywords)
            EXPECT_TRUE(plainWord.match(keyword).hasMatch()) << keyword.toStdString();
    }
    EXPECT_EQ(characters.join(u' '), order);
    // With the order string already matched, 110 distinct characters means no character appears
    // twice in the table.
    EXPECT_EQ(unique.size(), 110);
    EXPECT_EQ(keywordCount, 202);

    // Exactly five are written with a trailing variation selector; every other is one code point.
    QStringList withSelector;
    for (const EmojiEntry &entry : table) {
        // toUcs4 counts code points rather than UTF-16 units, so an emoji outside the basic plane
        // still counts as one point here.
        const QList<uint> points = entry.character.toUcs4();
        if (points.size() == 2 && points[1] == 0xFE0F)
            withSelector.append(entry.character);
        else
            EXPECT_EQ(points.size(), 1) << entry.character.toStdString();
    }
    // The five are listed in table order, since withSelector is filled while walking the table.
    EXPECT_EQ(withSelector, (QStringList{u"\u2764\uFE0F"_s, u"\u2600\uFE0F"_s, u"\u2601\uFE0F"_s,
                                         u"\u2744\uFE0F"_s, u"\u270C\uFE0F"_s}));
}

// Keyword lists compare exactly, so a reordered, missing or extra keyword on any of these rows
// fails.
TEST(EmojiTable, ListedRowsCarryExactlyTheirKeywords) {
    const QList<std::pair<QString, QStringList>> rows{
        {u"✨"_s, {u"sparkle"_s, u"shiny"_s, u"magic"_s}},
        {u"🎉"_s, {u"party"_s, u"popper"_s, u"celebrate"_s}},
        {u"🎊"_s, {u"confetti"_s, u"party"_s}},
        {u"❤️"_s, {u"heart"_s, u"love"_s}},
        {u"🧡"_s, {u"orange"_s, u"heart"_s}},
        {u"🤍"_s, {u"white"_s, u"heart"_s}},
        {u"💕"_s, {u"hearts"_s, u"love"_s}},
        {u"🔥"_s, {u"fire"_s, u"hot"_s, u"lit"_s}},
        {u"🌺"_s, {u"hibiscus"_s, u"flower"_s}},
        {u"🌻"_s, {u"sunflower"_s, u"flower"_s}},
        {u"🍀"_s, {u"clover"_s, u"luck"_s}},
        {u"🍕"_s, {u"pizza"_s, u"food"_s}},
        {u"🍺"_s, {u"beer"_s, u"drink"_s}},
        {u"😂"_s, {u"laugh"_s, u"joy"_s, u"lol"_s}},
        {u"😎"_s, {u"sunglasses"_s, u"cool"_s}},
        {u"🥰"_s, {u"love"_s, u"hearts"_s, u"smile"_s}},
        {u"😍"_s, {u"love"_s, u"heart"_s, u"eyes"_s}},
        {u"🤔"_s, {u"thinking"_s}},
        {u"🥳"_s, {u"party"_s, u"face"_s}},
        {u"👋"_s, {u"wave"_s, u"hi"_s, u"hello"_s}},
        {u"🫶"_s, {u"heart"_s, u"hands"_s}},
        {u"💃"_s, {u"dance"_s}},
        {u"🕺"_s, {u"dance"_s}},
    };
    for (const auto &[character, keywords] : rows) {
        const auto entry = std::find_if(EmojiTable::all().begin(), EmojiTable::all().end(),
                                        [&](const EmojiEntry &e) { return e.character == character; });
        // ASSERT rather than EXPECT, because the next line dereferences the iterator and would
        // read past the table if the character were absent.
        ASSERT_NE(entry, EmojiTable::all().end()) << character.toStdString();
        EXPECT_EQ(entry->keywords, keywords) << character.toStdString();
    }
}

// The reverse of the previous test: for each keyword, exactly these entries carry it, in table
// order. Adding the keyword to any other entry fails here.
TEST(EmojiTable, GroupingKeywordsSitOnExactlyTheirEntries) {
    const QList<std::pair<QString, QString>> groups{
        {u"heart"_s, u"❤️ 🧡 💛 💚 💙 💜 🖤 🤍 💖 💘 😍 🫶"_s},
        {u"food"_s, u"🍕 🍔 🌮 🍦 🍰 🍩 🍪 🍿"_s},
        {u"flower"_s, u"🌸 🌺 🌻 🌹 🌷 🌼"_s},
        {u"love"_s, u"❤️ 💕 🥰 😍 💌"_s},
        {u"star"_s, u"🌟 ⭐ 💫 🤩"_s},
        {u"drink"_s, u"☕ 🍵 🍺 🍷"_s},
        {u"party"_s, u"🎉 🎊 🥳"_s},
        {u"smile"_s, u"😀 😊 🥰"_s},
        {u"dance"_s, u"💃 🕺"_s},
    };
    for (const auto &[keyword, expected] : groups) {
        QStringList carriers;
        for (const EmojiEntry &entry : EmojiTable::all()) {
            if (entry.keywords.contains(keyword))
                carriers.append(entry.character);
        }
        EXPECT_EQ(carriers.join(u' '), expected) << keyword.toStdString();
    }
}

// One search query and the characters it should list.
struct SearchCase {
    const char *query;
    const char *expected; // characters joined by spaces; "*" for the whole table
};

class EmojiSearch : public ::testing::TestWithParam<SearchCase> {};

// The result is joined in the order search returns it, so the expected strings also fix that the
// order is table order. For "*" only the count of 110 is compared.
TEST_P(EmojiSearch, ListsMatchingEntriesInTableOrder) {
    const SearchCase &c = GetParam();
    const QString got = charactersOf(EmojiTable::search(QString::fromUtf8(c.query)));
    if (QByteArray(c.expected) == "*")
        EXPECT_EQ(EmojiTable::search(QString::fromUtf8(c.query)).size(), 110);
    else
        EXPECT_EQ(got, QString::fromUtf8(c.expected));
}

// The cases show that search trims spaces and tabs, ignores case, and matches a query anywhere
// inside a keyword. "love" finds the clover because "clover" contains "love", and "hi" finds
// entries whose keywords contain it, such as "shiny", "white" and "thinking". Two words, an emoji,
// or an unmatched word give nothing. An empty or all-whitespace query gives all 110 entries.
INSTANTIATE_TEST_SUITE_P(
    Queries, EmojiSearch,
    ::testing::Values(SearchCase{"heart",
                                 "❤️ 🧡 💛 💚 💙 💜 🖤 🤍 💖 💕 💘 🥰 😍 🫶"},
                      SearchCase{"hearts", "💕 🥰"}, SearchCase{"  Party  ", "🎉 🎊 🥳"},
                      SearchCase{"\tPARTY\t", "🎉 🎊 🥳"},
                      SearchCase{"love", "❤️ 💕 🍀 🥰 😍 💌"},
                      SearchCase{"sun", "☀️ 🌞 🌻 😎"}, SearchCase{"hi", "✨ 🤍 🌺 🤔 👋"},
                      SearchCase{"dance", "💃 🕺"}, SearchCase{"orange heart", ""}, SearchCase{"🔥", ""},
                      SearchCase{"❤️", ""}, SearchCase{"zzz", ""}, SearchCase{"", "*"},
                      SearchCase{"     ", "*"}, SearchCase{" \t ", "*"}));

// The model starts on the whole table. Then "dance" takes the count from 110 to 2, and "   " takes
// it back to 110, so the spy counts exactly two changes.
TEST(EmojiPickerModel, FollowsTheQueryAndCountsItsRows) {
    EmojiPickerModel model;
    EXPECT_EQ(model.rowCount(), 110);
    int countChanges = 0;
    QObject::connect(&model, &EmojiPickerModel::countChanged, [&] { ++countChanges; });
    model.setQuery(QStringLiteral("dance"));
    EXPECT_EQ(model.characters(), (QStringList{u"💃"_s, u"🕺"_s}));
    // Row 1 of the "dance" results is its second match in table order.
    EXPECT_EQ(model.data(model.index(1), EmojiPickerModel::CharacterRole).toString(), u"🕺"_s);
    model.setQuery(QStringLiteral("   "));
    EXPECT_EQ(model.rowCount(), 110);
    EXPECT_EQ(countChanges, 2);
}

} // namespace
