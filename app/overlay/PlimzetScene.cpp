/*
 * Runs the confetti simulation of one overlay scene. addBurst() plans a burst against the clock
 * and unpauses the scene. Each update() spawns the batches that have fallen due, moves moving
 * particles by their style's acceleration, fades calm ones, and drops whatever is gone or expired.
 * Once no particle and no burst is left, the scene pauses, forgets its last frame time and calls
 * onIdle. showBanner() adds a text pill above the particles that removes itself.
 */
#include "overlay/PlimzetScene.h"

#include "overlay/ShapeNode.h"
#include "overlay/StyleDef.h"

#include <QGuiApplication>
#include <algorithm>
#include <numbers>

namespace plimzet {

namespace {
// Longest simulated step in seconds: frames at 10.00 and 10.30 advance particles by 0.05, not
// 0.30.
constexpr double maxStep = 0.05;
constexpr double bannerHeight = 35;
constexpr double bannerInset = 20;
constexpr double calmInset = 40;
} // namespace

PlimzetScene::PlimzetScene(QSizeF size, MonotonicClock clock, std::unique_ptr<RandomSource> random)
    : SpriteScene(size), m_clock(std::move(clock)), m_random(std::move(random)) {}

void PlimzetScene::addBurst(const QString &emoji, PlimzetIntensity intensity, PlimzetDuration duration,
                            PlimzetStyle style) {
    const double now = m_clock();
    // The first step after a pause must not count the pause as elapsed time.
    if (m_particles.empty() && m_bursts.empty())
        m_lastFrame = 0;
    Burst burst = Burst::plan(emoji, intensity, duration, style, now);
    // The calm setting is copied when the burst is planned, so later changes leave planned bursts
    // as they are.
    burst.calm = m_calm;
    m_bursts.push_back(std::move(burst));
    setPaused(false);
}

void PlimzetScene::spawn(int count, const QString &emoji, PlimzetStyle style) {
    const double w = size().width();
    const double h = size().height();
    const StyleDef &rules = styleDef(style);
    for (int i = 0; i < count; ++i) {
        const StyleDef::Launch launch = rules.launch(w, h, *m_random);
        auto label = std::make_shared<LabelNode>(emoji);
        label->setFontSize(m_random->closed(28, 44));
        // Subtracting 0.5 centres each draw on zero; the tilt spreads over π radians and the spin
        // over 6 radians per second.
        const double rotation = (m_random->halfOpenUnit() - 0.5) * std::numbers::pi;
        const double spin = (m_random->halfOpenUnit() - 0.5) * 3 * 2;
        // Node positions flip the simulation's y as h - y.
        label->setPosition({launch.x, h - launch.y});
        label->setRotation(rotation);
        addChild(label);
        m_particles.push_back(std::make_unique<Particle>(Particle{
            launch.x, launch.y, launch.vx, launch.vy, rotation, spin, label->fontSize(), style, label}));
    }
}

void PlimzetScene::spawnCalm(int count, const QString &emoji, PlimzetStyle style, double now) {
    // Kept clear of the edges, so that no emoji is cut by them.
    const double w = size().width();
    const double h = size().height();
    // Insets shrink for small scenes: at width 60 the inset is 30, so every calm emoji lands at x
    // 30.
    const double insetX = std::min(calmInset, w / 2);
    const double insetY = std::min(calmInset, h / 2);
    for (int i = 0; i < count; ++i) {
        auto label = std::make_shared<LabelNode>(emoji);
        label->setFontSize(m_random->closed(28, 44));
        // A still tilt, so the emoji do not stand in rows; it never changes.
        const double rotation = (m_random->halfOpenUnit() - 0.5) * std::numbers::pi / 3;
        const double x = m_random->closed(insetX, w - insetX);
        const double y = m_random->closed(insetY, h - insetY);
        label->setPosition({x, h - y});
        label->setRotation(rotation);
        // Starts invisible; update() sets the alpha from the particle's age.
        label->setAlpha(0);
        addChild(label);
        m_particles.push_back(std::make_unique<Particle>(
            Particle{x, y, 0, 0, rotation, 0, label->fontSize(), style, label, true, now}));
    }
}

double PlimzetScene::calmAlpha(double age) {
    // Zero outside the lifetime; a linear rise over calmFadeIn, a hold until calmFadeIn +
    // calmStay, then a linear fall that reaches zero at calmLifetime.
    if (age <= 0 || age >= calmLifetime)
        return 0;
    if (age < calmFadeIn)
        return age / calmFadeIn;
    if (age <= calmFadeIn + calmStay)
        return 1;
    return (calmLifetime - age) / calmFadeOut;
}

void PlimzetScene::update(double) {
    const double now = m_clock();

    const std::size_t burstCount = m_bursts.size();
    for (std::size_t i = 0; i < burstCount; ++i) {
        Burst &burst = m_bursts[i];
        // Every batch already due spawns in this frame, so a late frame catches up on several at
        // once.
        while (burst.spawnedBatches < burst.batches && burst.batchDue(burst.spawnedBatches) <= now) {
            if (burst.calm)
                spawnCalm(burst.perBatch, burst.emoji, burst.style, now);
            else
                spawn(burst.perBatch, burst.emoji, burst.style);
            ++burst.spawnedBatches;
        }
    }

    // Zero on the first frame after a pause, since m_lastFrame was reset to 0.
    const double dt = m_lastFrame == 0 ? 0 : std::min(now - m_lastFrame, maxStep);
    m_lastFrame = now;

    const double w = size().width();
    const double h = size().height();
    std::vector<std::unique_ptr<Particle>> survivors;
    survivors.reserve(m_particles.size());
    for (auto &particle : m_particles) {
        Particle &p = *particle;
        if (p.calm) {
            const double age = now - p.born;
            if (age >= calmLifetime) {
                p.node->removeFromParent();
                continue;
            }
            p.node->setAlpha(calmAlpha(age));
            survivors.push_back(std::move(particle));
            continue;
        }
        const StyleDef &rules = styleDef(p.style);
        p.vx += rules.ax * dt;
        p.vy += rules.ay * dt;
        p.x += p.vx * dt;
        p.y += p.vy * dt;
        p.rotation += p.spin * dt;
        if (rules.isGone(p, w, h)) {
            p.node->removeFromParent();
            continue;
        }
        p.node->setPosition({p.x, h - p.y});
        p.node->setRotation(p.rotation);
        survivors.push_back(std::move(particle));
    }
    m_particles = std::move(survivors);

    // A burst ends once its span has passed and all its batches have spawned.
    std::erase_if(m_bursts, [now](const Burst &burst) {
        return burst.start + burst.duration < now && burst.spawnedBatches >= burst.batches;
    });

    if (m_particles.empty() && m_bursts.empty()) {
        setPaused(true);
        // Reset so that the next update does not count the idle time.
        m_lastFrame = 0;
        if (onIdle)
            onIdle();
    }
}

void PlimzetScene::showBanner(const QString &text) {
    auto label = std::make_shared<LabelNode>(text);
    label->setFontFamily(QGuiApplication::font().family()); // the platform's text font, semibold
    label->setFontWeight(QFont::DemiBold);
    label->setFontSize(15);
    label->setColor(Qt::white);

    // Adds 32 points of padding to the measured text width.
    const double w = label->width() + 32;
    auto pill = std::make_shared<ShapeNode>(QSizeF(w, bannerHeight), 10);
    pill->setFillColor(QColor::fromRgbF(0, 0, 0, 0.75f));
    pill->setStrokeColor(Qt::transparent);

    auto banner = std::make_shared<SpriteNode>();
    banner->addChild(pill);
    banner->addChild(label);
    // Positions are centres, so the pill stands bannerInset in from the right edge and, with y up
    // as the h - y flip shows, from the top.
    banner->setPosition(
        {size().width() - w / 2 - bannerInset, size().height() - bannerHeight / 2 - bannerInset});
    banner->setZPosition(1); // above the particles
    banner->setAlpha(0);
    addChild(banner);
    // Visible for about three seconds: 0.3 fading in, 2.4 held, 0.3 fading out, then removed.
    banner->run(SpriteAction::sequence({SpriteAction::fadeIn(0.3), SpriteAction::wait(2.4),
                                        SpriteAction::fadeOut(0.3), SpriteAction::removeFromParent()}));
}

} // namespace plimzet
