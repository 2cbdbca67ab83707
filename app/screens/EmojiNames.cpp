/*
 * Looks up an emoji's spoken name after removing U+FE0F, so both spellings of an emoji find one
 * entry.
 */
#include "screens/EmojiNames.h"

namespace plimzet {

QString EmojiNames::of(const QString &emoji) {
    QString bare = emoji;
    bare.remove(QChar(0xFE0F));
    return table().value(bare);
}

} // namespace plimzet
