#include "screens/AvatarImage.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace plimzet;

namespace {

TEST(AvatarPlaceholder, InitialsOfTheFirstAndLastWord) {
    const struct {
        const char *name;
        const char *initials;
    } cases[] = {
        {"Ada Lovelace", "AL"},
        {"cora", "C"},
        {"  Mary  Ann   Shelley ", "MS"},
        {"@bob", "B"},
        {"", ""},
        {"   ", ""},
        {"élodie durand", "ÉD"},
        {"𝒜lice Smith", "𝒜S"},
        {"李 小龍", "李小"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AvatarImage::initials(QString::fromUtf8(c.name)), QString::fromUtf8(c.initials)) << c.name;
}

// White initials read on every colour (WCAG AA for normal text), the colour is the same for the
// same id and differs between ids.
TEST(AvatarPlaceholder, ColourIsStablePerIdAndDarkEnoughForWhiteText) {
    QSet<QRgb> seen;
    for (int i = 0; i < 2000; ++i) {
        const QString id = QStringLiteral("00000000-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        const QColor colour = AvatarImage::placeholderColor(id);
        EXPECT_GE(AvatarImage::contrast(Qt::white, colour), 4.5) << id.toStdString();
        EXPECT_EQ(AvatarImage::placeholderColor(id), colour);
        seen.insert(colour.rgb());
    }
    EXPECT_GT(seen.size(), 200) << "ids spread over many colours";
    EXPECT_GE(AvatarImage::contrast(Qt::white, AvatarImage::placeholderColor(QString())), 4.5);
    // The ratio itself, against values WCAG gives.
    EXPECT_NEAR(AvatarImage::contrast(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(AvatarImage::contrast(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
}

} // namespace
