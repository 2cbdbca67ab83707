/*
 * Renders scenes with SpriteRenderer into 400×300 images and measures what was drawn.
 * prepare(scene, scale) is called first; it returns the covered rectangle and fills damage() and,
 * given a backdrop, backdropCells(). paint then draws. Scene positions are y-up, so a y of 200
 * lands on screen row 300 − 200 = 100. Positive rotation turns counter-clockwise. The tests cover
 * label placement and rotation, colour emoji, container transforms, the banner pill, backdrop
 * cells and the damage region.
 */
#include "overlay/SpriteRenderer.h"

#include "FakeTime.h"
#include "overlay/LabelNode.h"
#include "overlay/PlimzetScene.h"
#include "overlay/ShapeNode.h"

#include <QImage>
#include <gtest/gtest.h>
#include <numbers>

using namespace plimzet;

namespace {

constexpr int W = 400;
constexpr int H = 300;

// Prepares at scale 1.0 and paints onto a transparent premultiplied image the size of the view.
// bounds, when given, receives prepare's covered rectangle.
QImage render(const SpriteScene &scene, QRect *bounds = nullptr) {
    SpriteRenderer renderer;
    const QRect covered = renderer.prepare(scene, 1.0);
    if (bounds)
        *bounds = covered;
    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.paint(painter);
    return image;
}

// The centre of the drawn (non-transparent) pixels, and the box around them.
struct Ink {
    QPointF centre;
    QRect box;
};

// Weights each pixel with alpha above 128 by that alpha, so the centre is an ink centroid. With no
// such pixel the centre is (-1, -1) and the box stays empty.
Ink inkOf(const QImage &image) {
    double sx = 0, sy = 0, weight = 0;
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const int alpha = qAlpha(image.pixel(x, y)); alpha > 128) {
                sx += x * alpha;
                sy += y * alpha;
                weight += alpha;
                box |= QRect(x, y, 1, 1);
            }
    return {weight ? QPointF(sx / weight, sy / weight) : QPointF(-1, -1), box};
}

// A label whose ink is all in its upper half, so its turn can be read from the picture.
std::shared_ptr<LabelNode> upperHalfBlock(QPointF at, double rotation) {
    // The upper-half-block glyph puts all ink above the label centre, so the side the ink lands on
    // shows the turn.
    auto label = std::make_shared<LabelNode>(QStringLiteral("▀"));
    label->setFontSize(40);
    label->setPosition(at);
    label->setRotation(rotation);
    return label;
}

TEST(SpriteRendererTest, LabelsAreDrawnAtTheirYUpPositionTurnedCounterClockwise) {
    const struct {
        double rotation;
        QPointF inkSide; // where the ink lies from the label's centre, on screen
    } cases[] = {{0, {0, -1}}, {std::numbers::pi / 2, {-1, 0}}, {-std::numbers::pi / 2, {1, 0}}};
    for (const auto &c : cases) {
        SpriteScene scene(QSizeF(W, H));
        scene.addChild(upperHalfBlock({100, 200}, c.rotation)); // 100 points below the top
        QRect bounds;
        const Ink ink = inkOf(render(scene, &bounds));
        // The label sits at y-up 200, which is screen row 100.
        const QPointF offset = ink.centre - QPointF(100, 100);
        // The cross product of the offset and inkSide is near zero only when the ink centre lies
        // on the line through the label centre along inkSide. At rotation 0 it reduces to
        // −offset.x, so the ink must be within 3 pixels horizontally.
        EXPECT_NEAR(offset.x() * c.inkSide.y() - offset.y() * c.inkSide.x(), 0, 3) << c.rotation;
        // A positive dot product puts the ink on the expected side, more than 3 pixels from the
        // centre.
        EXPECT_GT(offset.x() * c.inkSide.x() + offset.y() * c.inkSide.y(), 3) << c.rotation;
        EXPECT_TRUE(bounds.contains(ink.box)) << "the repainted area covers the ink";
    }
}

TEST(SpriteRendererTest, ParticleEmojiAreDrawnFromTheColourEmojiFont) {
    // The platform's text font has plain one-colour glyphs for these; the colour ones must win.
    for (const QString emoji : {"❤️", "☀️", "❄️", "✌️", "⚡", "☕", "🎉"}) {
        FakeTime time;
        // A fixed seed makes the burst the same on every run.
        PlimzetScene scene(QSizeF(W, H), time.clock(), std::make_unique<RandomSource>(5));
        scene.addBurst(emoji, PlimzetIntensity::tiny, PlimzetDuration::brief, PlimzetStyle::burst);
        scene.advanceFrame(1000.0);
        const QImage image = render(scene);
        int inked = 0, tinted = 0; // a plain glyph is all white
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (const QColor colour = image.pixelColor(x, y); colour.alpha() > 128) {
                    ++inked;
                    // A pixel counts as tinted if its saturation is above 0.25 or its value below
                    // 0.75. A white one-colour glyph passes neither test, so more than a tenth
                    // tinted shows a colour glyph was drawn.
                    tinted += colour.hsvSaturationF() > 0.25 || colour.valueF() < 0.75 ? 1 : 0;
                }
        EXPECT_GT(inked, 200) << emoji.toStdString();
        EXPECT_GT(tinted, inked / 10) << emoji.toStdString() << ": " << tinted << " of " << inked;
    }
}

// Container at (200, 150), turned π/2, with alpha 0.5. The bar's local (50, 0) turns to (0, 50),
// so it sits at y-up (200, 200), which is screen (200, 100). Its opaque red is halved to alpha
// 0.5.
TEST(SpriteRendererTest, ContainersMoveTurnAndFadeTheirChildren) {
    SpriteScene scene(QSizeF(W, H));
    auto container = std::make_shared<SpriteNode>();
    container->setPosition({200, 150});
    container->setRotation(std::numbers::pi / 2);
    container->setAlpha(0.5);
    auto bar = std::make_shared<ShapeNode>(QSizeF(20, 10), 2);
    bar->setFillColor(Qt::red);
    bar->setStrokeColor(Qt::transparent);
    bar->setPosition({50, 0}); // turned a quarter counter-clockwise: 50 points above the container
    container->addChild(bar);
    scene.addChild(container);
    const QImage image = render(scene);
    const QColor centre = QColor::fromRgba(image.pixel(200, 150 - 50));
    EXPECT_NEAR(centre.alphaF(), 0.5, 0.02);
    // Where the bar would sit without the turn, nothing is drawn.
    EXPECT_EQ(qAlpha(image.pixel(250, 150)), 0);
    // The turned bar is 10 wide and 20 tall.
    EXPECT_GT(qAlpha(image.pixel(200, 100 - 8)), 100);
    EXPECT_EQ(qAlpha(image.pixel(200 + 8, 100)), 0);
}

TEST(SpriteRendererTest, BannerPillSitsTwentyPointsInsideTheTopRightCorner) {
    FakeTime time;
    PlimzetScene scene(QSizeF(W, H), time.clock());
    scene.showBanner("✨ from Ann");
    scene.advanceFrame(1000.0);
    // The second frame, one second after the first, finishes the fade-in.
    scene.advanceFrame(1001.0); // fully faded in
    const QImage image = render(scene);
    // Two pixels in from the pill's right edge, at row 37. The checks below place the pill from
    // rows 20 to 55 with its right edge at W − 20.
    const QColor inside = QColor::fromRgba(image.pixel(W - 20 - 2, 20 + 17));
    EXPECT_NEAR(inside.alphaF(), 0.75, 0.02);
    EXPECT_LT(inside.valueF(), 0.1);
    EXPECT_EQ(qAlpha(image.pixel(W - 20 + 1, 37)), 0) << "nothing right of the pill";
    EXPECT_EQ(qAlpha(image.pixel(W - 60, 20 - 2)), 0) << "nothing above the pill";
    EXPECT_EQ(qAlpha(image.pixel(W - 60, 20 + 35 + 2)), 0) << "nothing below the pill";
    const Ink ink = inkOf(image);
    EXPECT_GE(ink.box.top(), 20);
    EXPECT_LE(ink.box.right(), W - 20);
    // The white text shows on the pill.
    int white = 0;
    // Scans row 37 across the ink box for bright pixels, which can only be the white text over the
    // dark pill.
    for (int x = ink.box.left(); x <= ink.box.right(); ++x)
        white += QColor::fromRgba(image.pixel(x, 37)).valueF() > 0.8 ? 1 : 0;
    EXPECT_GT(white, 5);
}

// With a backdrop, prepare lists grid-aligned runs of cells one grid tall. Every run lies inside
// the covered rectangle and the view, and no two overlap. Painting fills each cell with backdrop
// pixels under the items, so every pixel in a cell ends up opaque and nothing is drawn outside the
// cells.
TEST(SpriteRendererTest, WithABackdropTheItemsCellsCarryItUnderTheirTransparentPixels) {
    SpriteScene scene(QSizeF(W, H));
    scene.addChild(upperHalfBlock({100, 200}, 0));  // 100 points below the top
    // Off the view, so it must add no cell. Every run is checked against the view rectangle.
    scene.addChild(upperHalfBlock({-300, 200}, 0)); // wholly left of the view
    scene.addChild(upperHalfBlock({110, 205}, 0));  // overlapping the first
    auto pill = std::make_shared<ShapeNode>(QSizeF(60, 20), 10);
    pill->setFillColor(QColor(0, 0, 0, 191));
    pill->setStrokeColor(Qt::transparent);
    pill->setPosition({300, 250});
    scene.addChild(pill);

    QImage backdrop(W, H, QImage::Format_RGB32);
    backdrop.fill(QColor(0, 200, 0));
    SpriteRenderer renderer;
    renderer.setBackdrop(&backdrop);
    const QRect covered = renderer.prepare(scene, 1.0);
    const std::vector<QRect> &cells = renderer.backdropCells();
    ASSERT_FALSE(cells.empty());
    constexpr int grid = SpriteRenderer::backdropGrid;
    QRegion cut;
    // cut gathers the runs, which lets the loop catch any cell listed twice.
    for (const QRect &run : cells) {
        EXPECT_TRUE(covered.contains(run)) << "the repainted area holds every cell";
        EXPECT_TRUE(QRect(0, 0, W, H).contains(run));
        EXPECT_EQ(run.left() % grid, 0);
        EXPECT_EQ(run.top() % grid, 0);
        EXPECT_EQ(run.width() % grid, 0);
        EXPECT_EQ(run.height(), grid);
        EXPECT_FALSE(cut.intersects(run)) << "no cell twice";
        cut += run;
    }

    QImage image(W, H, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        renderer.paint(painter);
    }
    // Everything the items draw by themselves lies in the cells.
    const QImage itemsAlone = render(scene);
    int drawnOutside = 0, drawn = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (qAlpha(itemsAlone.pixel(x, y))) {
                ++drawn;
                drawnOutside += cut.contains(QPoint(x, y)) ? 0 : 1;
            }
    EXPECT_GT(drawn, 500);
    EXPECT_EQ(drawnOutside, 0);
    const Ink ink = inkOf(itemsAlone);
    int backdropShown = 0, outsideDrawn = 0, translucent = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (!cut.contains(QPoint(x, y))) {
                outsideDrawn += qAlpha(pixel) ? 1 : 0;
                continue;
            }
            translucent += qAlpha(pixel) < 255 ? 1 : 0;
            backdropShown += pixel == qRgb(0, 200, 0) ? 1 : 0;
        }
    EXPECT_EQ(outsideDrawn, 0) << "nothing drawn outside the cells";
    EXPECT_EQ(translucent, 0) << "every pixel of a cell is solid";
    EXPECT_GT(backdropShown, 1000) << "the blocks' empty lower halves and the cells' margins";
    // The pill blends over the backdrop; the label's ink stays its own colour.
    const QColor onPill = image.pixelColor(300, H - 250);
    EXPECT_NEAR(onPill.greenF(), 200 / 255.0 * 0.25, 0.03);
    EXPECT_NE(image.pixel(ink.box.center()), qRgb(0, 200, 0));

    // Clearing the backdrop and preparing again leaves no cells.
    renderer.setBackdrop(nullptr);
    renderer.prepare(scene, 1.0);
    EXPECT_TRUE(renderer.backdropCells().empty());
}

} // namespace

namespace {

// Every pixel the items draw lies in the renderer's damage, with or without a backdrop (whose
// cells are painted whole); two sprites in opposite corners leave the middle of the view out.
TEST(SpriteRendererTest, TheDamageHoldsAllThatIsDrawnAndNoMoreThanItsCells) {
    SpriteScene scene(QSizeF(W, H));
    // In y-up terms, (30, 270) is screen (30, 30) and (370, 30) is screen (370, 270), so the two
    // labels sit in opposite corners and the screen centre (200, 150) stays clear.
    scene.addChild(upperHalfBlock({30, H - 30}, 0.3)); // top left
    scene.addChild(upperHalfBlock({W - 30, 30}, 1.1)); // bottom right
    scene.addChild(upperHalfBlock({W + 200, 100}, 0)); // wholly right of the view
    auto pill = std::make_shared<ShapeNode>(QSizeF(60, 20), 10);
    pill->setFillColor(QColor(0, 0, 0, 191));
    pill->setPosition({W - 40, H - 20});
    scene.addChild(pill);
    const QImage itemsAlone = render(scene);

    QImage backdrop(W, H, QImage::Format_RGB32);
    backdrop.fill(QColor(0, 200, 0));
    // The same scene and the same check run once without a backdrop and once with one.
    for (const bool withBackdrop : {false, true}) {
        SpriteRenderer renderer;
        if (withBackdrop)
            renderer.setBackdrop(&backdrop);
        renderer.prepare(scene, 1.0);
        const QRegion &damage = renderer.damage();
        int drawn = 0, outside = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (qAlpha(itemsAlone.pixel(x, y))) {
                    ++drawn;
                    outside += damage.contains(QPoint(x, y)) ? 0 : 1;
                }
        EXPECT_GT(drawn, 500);
        EXPECT_EQ(outside, 0) << "backdrop " << withBackdrop;
        for (const QRect &cells : renderer.backdropCells())
            EXPECT_TRUE(damage.contains(cells)) << "backdrop cells are repainted";
        EXPECT_FALSE(damage.contains(QPoint(W / 2, H / 2))) << "backdrop " << withBackdrop;
        int area = 0;
        for (const QRect &rect : damage)
            area += rect.width() * rect.height();
        // The damage rectangles must total under 40 000 of the 120 000 pixels. A single box around
        // both corners would cover nearly the whole view.
        EXPECT_LT(area, W * H / 3) << "the damage is its cells, not the box around them";
    }
}

} // namespace
