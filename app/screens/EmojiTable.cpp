/*
 * Holds the fixed emoji list and a keyword search over it. all() builds the list once, as a
 * function-local static, and hands out a reference. search() walks that list in order and returns
 * the indices of the entries it keeps. The picker model keeps only those indices and reads
 * characters back through all().
 */
#include "screens/EmojiTable.h"

#include "records/HandleRule.h"

namespace plimzet {

using namespace Qt::Literals::StringLiterals;

const QList<EmojiEntry> &EmojiTable::all() {
    // A function-local static is initialised on first call, and C++ makes that initialisation
    // thread-safe. Every later call returns the same list, so indices stay valid for the life of
    // the process. Keywords repeat across entries on purpose, so a broad word such as "heart" or
    // "food" gathers a group of emoji.
    static const QList<EmojiEntry> table{
        {u"✨"_s, {u"sparkle"_s, u"shiny"_s, u"magic"_s}},
        {u"🎉"_s, {u"party"_s, u"popper"_s, u"celebrate"_s}},
        {u"🎊"_s, {u"confetti"_s, u"party"_s}},
        {u"❤️"_s, {u"heart"_s, u"love"_s}},
        {u"🧡"_s, {u"orange"_s, u"heart"_s}},
        {u"💛"_s, {u"yellow"_s, u"heart"_s}},
        {u"💚"_s, {u"green"_s, u"heart"_s}},
        {u"💙"_s, {u"blue"_s, u"heart"_s}},
        {u"💜"_s, {u"purple"_s, u"heart"_s}},
        {u"🖤"_s, {u"black"_s, u"heart"_s}},
        {u"🤍"_s, {u"white"_s, u"heart"_s}},
        {u"💖"_s, {u"heart"_s, u"glowing"_s}},
        {u"💕"_s, {u"hearts"_s, u"love"_s}},
        {u"💘"_s, {u"heart"_s, u"arrow"_s}},
        {u"🌟"_s, {u"star"_s, u"glow"_s}},
        {u"⭐"_s, {u"star"_s}},
        {u"💫"_s, {u"star"_s, u"dizzy"_s}},
        {u"🌈"_s, {u"rainbow"_s, u"colors"_s}},
        {u"🔥"_s, {u"fire"_s, u"hot"_s, u"lit"_s}},
        {u"⚡"_s, {u"lightning"_s, u"zap"_s}},
        {u"☀️"_s, {u"sun"_s, u"bright"_s}},
        {u"🌞"_s, {u"sun"_s, u"warm"_s}},
        {u"🌙"_s, {u"moon"_s, u"night"_s}},
        {u"☁️"_s, {u"cloud"_s, u"weather"_s}},
        {u"❄️"_s, {u"snow"_s, u"cold"_s}},
        {u"💧"_s, {u"drop"_s, u"water"_s}},
        {u"🌸"_s, {u"blossom"_s, u"flower"_s}},
        {u"🌺"_s, {u"hibiscus"_s, u"flower"_s}},
        {u"🌻"_s, {u"sunflower"_s, u"flower"_s}},
        {u"🌹"_s, {u"rose"_s, u"flower"_s}},
        {u"🌷"_s, {u"tulip"_s, u"flower"_s}},
        {u"🌼"_s, {u"daisy"_s, u"flower"_s}},
        {u"🍀"_s, {u"clover"_s, u"luck"_s}},
        {u"🍕"_s, {u"pizza"_s, u"food"_s}},
        {u"🍔"_s, {u"burger"_s, u"food"_s}},
        {u"🌮"_s, {u"taco"_s, u"food"_s}},
        {u"🍦"_s, {u"icecream"_s, u"food"_s}},
        {u"🍰"_s, {u"cake"_s, u"food"_s}},
        {u"🎂"_s, {u"birthday"_s, u"cake"_s}},
        {u"🍩"_s, {u"donut"_s, u"food"_s}},
        {u"🍪"_s, {u"cookie"_s, u"food"_s}},
        {u"🍿"_s, {u"popcorn"_s, u"food"_s}},
        {u"🍫"_s, {u"chocolate"_s, u"sweet"_s}},
        {u"☕"_s, {u"coffee"_s, u"drink"_s}},
        {u"🍵"_s, {u"tea"_s, u"drink"_s}},
        {u"🍺"_s, {u"beer"_s, u"drink"_s}},
        {u"🍷"_s, {u"wine"_s, u"drink"_s}},
        {u"🥂"_s, {u"cheers"_s, u"toast"_s}},
        {u"😀"_s, {u"grin"_s, u"smile"_s}},
        {u"😂"_s, {u"laugh"_s, u"joy"_s, u"lol"_s}},
        {u"🤣"_s, {u"rolling"_s, u"floor"_s}},
        {u"😊"_s, {u"blush"_s, u"smile"_s}},
        {u"😎"_s, {u"sunglasses"_s, u"cool"_s}},
        {u"🥰"_s, {u"love"_s, u"hearts"_s, u"smile"_s}},
        {u"😍"_s, {u"love"_s, u"heart"_s, u"eyes"_s}},
        {u"🤩"_s, {u"star"_s, u"wow"_s}},
        {u"🤗"_s, {u"hug"_s, u"embrace"_s}},
        {u"😜"_s, {u"wink"_s, u"silly"_s}},
        {u"🙃"_s, {u"upside"_s}},
        {u"😇"_s, {u"angel"_s, u"halo"_s}},
        {u"🤔"_s, {u"thinking"_s}},
        {u"😴"_s, {u"sleep"_s, u"tired"_s}},
        {u"🤤"_s, {u"drool"_s}},
        {u"🥳"_s, {u"party"_s, u"face"_s}},
        {u"😭"_s, {u"cry"_s, u"sob"_s}},
        {u"😱"_s, {u"scream"_s, u"shock"_s}},
        {u"🥺"_s, {u"pleading"_s}},
        {u"🤯"_s, {u"mindblown"_s}},
        {u"💀"_s, {u"skull"_s, u"dead"_s}},
        {u"👻"_s, {u"ghost"_s, u"boo"_s}},
        {u"👽"_s, {u"alien"_s}},
        {u"🤖"_s, {u"robot"_s}},
        {u"👋"_s, {u"wave"_s, u"hi"_s, u"hello"_s}},
        {u"👍"_s, {u"thumbsup"_s, u"yes"_s}},
        {u"👎"_s, {u"thumbsdown"_s, u"no"_s}},
        {u"👏"_s, {u"clap"_s}},
        {u"🙌"_s, {u"hooray"_s}},
        {u"🙏"_s, {u"thanks"_s, u"pray"_s}},
        {u"💪"_s, {u"strong"_s, u"muscle"_s}},
        {u"🤝"_s, {u"handshake"_s, u"deal"_s}},
        {u"✌️"_s, {u"peace"_s, u"victory"_s}},
        {u"🤘"_s, {u"rock"_s}},
        {u"🫶"_s, {u"heart"_s, u"hands"_s}},
        {u"🐶"_s, {u"dog"_s, u"puppy"_s}},
        {u"🐱"_s, {u"cat"_s, u"kitty"_s}},
        {u"🐭"_s, {u"mouse"_s}},
        {u"🐹"_s, {u"hamster"_s}},
        {u"🐰"_s, {u"bunny"_s, u"rabbit"_s}},
        {u"🦊"_s, {u"fox"_s}},
        {u"🐻"_s, {u"bear"_s}},
        {u"🐼"_s, {u"panda"_s}},
        {u"🐨"_s, {u"koala"_s}},
        {u"🦁"_s, {u"lion"_s}},
        {u"🐸"_s, {u"frog"_s}},
        {u"🐵"_s, {u"monkey"_s}},
        {u"🦄"_s, {u"unicorn"_s}},
        {u"🦋"_s, {u"butterfly"_s}},
        {u"🐢"_s, {u"turtle"_s, u"slow"_s}},
        {u"🎁"_s, {u"gift"_s, u"present"_s}},
        {u"🎈"_s, {u"balloon"_s}},
        {u"🎀"_s, {u"ribbon"_s, u"bow"_s}},
        {u"💌"_s, {u"letter"_s, u"love"_s}},
        {u"💎"_s, {u"gem"_s, u"diamond"_s}},
        {u"🏆"_s, {u"trophy"_s, u"winner"_s}},
        {u"🥇"_s, {u"medal"_s, u"gold"_s}},
        {u"🎯"_s, {u"target"_s, u"bullseye"_s}},
        {u"🎵"_s, {u"music"_s, u"note"_s}},
        {u"🎶"_s, {u"notes"_s, u"melody"_s}},
        {u"💃"_s, {u"dance"_s}},
        {u"🕺"_s, {u"dance"_s}},
    };
    // Returned by reference. Callers index it directly and must not keep pointers past the
    // process's end.
    return table;
}

QList<int> EmojiTable::search(const QString &query) {
    // Uses the handle rule's trim, so only spaces and tabs are stripped, and lower-cases the query
    // to match the lower-case keywords. " Cake\t" becomes "cake".
    const QString q = HandleRule::trimSpacesAndTabs(query).toLower();
    const QList<EmojiEntry> &table = all();
    QList<int> hits;
    // Reserves for the worst case, when every entry matches, as the empty query does.
    hits.reserve(table.size());
    for (int i = 0; i < table.size(); ++i) {
        // An empty query, or one made only of spaces and tabs, keeps every index in table order.
        if (q.isEmpty()) {
            hits.append(i);
            continue;
        }
        for (const QString &keyword : table[i].keywords) {
            // Matches when the query is a substring of a keyword, never the other way round.
            // "hearts" finds 💕 and 🥰 but not ❤️, because "heart" does not contain "hearts". "cake"
            // finds 🍰 and then 🎂, in table order.
            if (keyword.contains(q)) {
                hits.append(i);
                // Stops at the first matching keyword, so an entry with two matching keywords is
                // still listed only once.
                break;
            }
        }
    }
    return hits;
}

} // namespace plimzet
