/*
 * Computes sRGB relative luminance and contrast ratios, and searches along lightness for a colour
 * that reaches a given ratio. luminance feeds ratio. worst takes the lowest ratio of a colour,
 * composited by its alpha, over each background. reaching keeps hue and saturation and walks the
 * lightness in steps until worst meets the minimum.
 */
#include "screens/Contrast.h"

#include <algorithm>
#include <cmath>

namespace plimzet::Contrast {

namespace {

double linear(float channel) {
    // Converts a gamma-encoded channel in 0–1 to linear light, with a straight segment near black
    // and a 2.4 power curve above it.
    return channel <= 0.04045f ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double worst(const QColor &colour, const QList<QColor> &backgrounds) {
    // Starts at 21, the highest possible ratio, so the first background always lowers it.
    double lowest = 21;
    for (const QColor &background : backgrounds)
        lowest = std::min(lowest, ratio(composite(colour, background), background));
    return lowest;
}

} // namespace

double luminance(const QColor &colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double ratio(const QColor &a, const QColor &b) {
    const double first = luminance(a);
    const double second = luminance(b);
    // The 0.05 offsets keep the divisor above zero. Black against white gives (1 + 0.05) / (0 +
    // 0.05) = 21, and equal colours give 1.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor composite(const QColor &top, const QColor &bottom) {
    const QColor t = top.toRgb();
    const QColor b = bottom.toRgb();
    const float a = t.alphaF();
    return QColor::fromRgbF(t.redF() * a + b.redF() * (1 - a), t.greenF() * a + b.greenF() * (1 - a),
                            t.blueF() * a + b.blueF() * (1 - a));
}

QColor reaching(const QColor &colour, const QList<QColor> &backgrounds, double minimum) {
    if (backgrounds.isEmpty() || worst(colour, backgrounds) >= minimum)
        return colour;
    const QColor first = backgrounds.first();
    // Moves darker when the first background contrasts more with black than with white, that is
    // when it is light.
    const bool darker = ratio(first, Qt::black) >= ratio(first, Qt::white);
    const QColor hsl = colour.toHsl();
    // Greys have no hue of their own; the steps are small enough that the first colour found is
    // as close to the original as the eye can tell.
    const float step = darker ? -0.005f : 0.005f;
    QColor candidate = colour;
    // Steps 0.005 at a time and stops at the ends of the 0 to 1 lightness range.
    for (float lightness = hsl.lightnessF() + step; lightness >= 0 && lightness <= 1; lightness += step) {
        candidate = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness, hsl.alphaF()).toRgb();
        if (worst(candidate, backgrounds) >= minimum)
            return candidate;
    }
    // No lightness reached the minimum, so the extreme in the chosen direction is returned.
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), darker ? 0 : 1, hsl.alphaF()).toRgb();
}

} // namespace plimzet::Contrast
