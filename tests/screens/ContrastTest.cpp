#include "screens/Contrast.h"

#include "screens/EmojiNames.h"
#include "screens/EmojiTable.h"
#include "screens/Theme.h"

#include <gtest/gtest.h>

using namespace plimzet;

namespace {

TEST(Contrast, RatiosMatchTheGuidelinesFigures) {
    struct Case {
        QColor a, b;
        double ratio;
    };
    const QList<Case> cases{
        {Qt::black, Qt::white, 21.0},
        {Qt::white, Qt::white, 1.0},
        {QColor(0x76, 0x76, 0x76), Qt::white, 4.54}, // the lightest grey that reads on white
        {QColor(0x77, 0x77, 0x77), Qt::white, 4.48},
        {Qt::white, QColor(0xef, 0x44, 0x44), 3.76}, // either order
    };
    for (const Case &c : cases)
        EXPECT_NEAR(Contrast::ratio(c.a, c.b), c.ratio, 0.01) << c.a.name().toStdString();
    EXPECT_EQ(Contrast::composite(QColor(0, 0, 0, 128), Qt::white).red(), 127);
}

// Moving the lightness keeps the hue and saturation, goes no further than needed, and leaves a
// colour that already reads alone.
TEST(Contrast, ReachingMovesLightnessJustEnough) {
    const QColor light(0xf4, 0xf4, 0xf5);
    const QColor dark(0x26, 0x26, 0x29);
    const QColor red(0xef, 0x44, 0x44);
    for (const QColor &background : {light, dark}) {
        const QColor readable = Contrast::reaching(red, {background}, 4.5);
        EXPECT_GE(Contrast::ratio(readable, background), 4.5);
        EXPECT_NEAR(readable.toHsl().hslHueF(), red.toHsl().hslHueF(), 0.01);
        EXPECT_NEAR(readable.toHsl().hslSaturationF(), red.toHsl().hslSaturationF(), 0.02);
        const bool darker = background == light;
        EXPECT_EQ(readable.lightnessF() < red.lightnessF(), darker);
        // One step back towards the original no longer reads.
        const QColor hsl = readable.toHsl();
        const QColor lessMoved = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(),
                                                  hsl.lightnessF() + (darker ? 0.01f : -0.01f));
        EXPECT_LT(Contrast::ratio(lessMoved, background), 4.5);
    }
    EXPECT_EQ(Contrast::reaching(Qt::black, {light}, 4.5), QColor(Qt::black));
    // A half-transparent colour is judged as it is drawn.
    const QColor faint(0, 0, 0, 60);
    const QColor reached = Contrast::reaching(faint, {light}, 3.0);
    EXPECT_EQ(reached.alpha(), 60);
    EXPECT_EQ(reached.lightnessF(), 0.0f) << "answers the darkest when no lightness reaches";
}

// Every text colour of the palette reads on the panel and on a card in both schemes.
TEST(Contrast, ThePaletteReadsInBothSchemes) {
    Theme &theme = Theme::shared();
    for (Theme::Scheme scheme : {Theme::Scheme::Light, Theme::Scheme::Dark}) {
        theme.setForced(scheme);
        const QColor background = theme.background();
        const QColor card = Contrast::composite(theme.card(), background);
        for (const QColor &ground : {background, card}) {
            for (const QColor &text :
                 {theme.fg(), theme.muted(), theme.danger(), theme.success(), theme.legible(theme.accent())})
                EXPECT_GE(Contrast::ratio(Contrast::composite(text, ground), ground), 4.5)
                    << text.name(QColor::HexArgb).toStdString() << " scheme " << int(scheme);
            EXPECT_GE(Contrast::ratio(Contrast::composite(theme.edge(), ground), ground), 3.0);
        }
        for (const QColor &tint : {theme.accent(), theme.danger(), theme.success()})
            EXPECT_GE(Contrast::ratio(theme.fill(tint), Qt::white), 4.5) << tint.name().toStdString();
    }
    theme.setForced(Theme::Scheme::Light);
}

TEST(EmojiNames, EveryTableEmojiHasItsShortName) {
    for (const EmojiEntry &entry : EmojiTable::all())
        EXPECT_FALSE(EmojiNames::of(entry.character).isEmpty()) << entry.character.toStdString();
    EXPECT_EQ(EmojiNames::of(QStringLiteral("🔥")), "fire");
    // With and without the variation selector.
    EXPECT_EQ(EmojiNames::of(QStringLiteral("\u2764\uFE0F")), "red heart");
    EXPECT_EQ(EmojiNames::of(QStringLiteral("\u2764")), "red heart");
    EXPECT_EQ(EmojiNames::of(QStringLiteral("x")), QString());
}

} // namespace
