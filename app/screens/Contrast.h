#pragma once

#include <QColor>
#include <QList>

// Colour contrast as the web's accessibility guidelines measure it: relative luminance of sRGB
// colours and the ratio (1 to 21) between two of them, plus the smallest change of lightness that
// makes a colour reach a ratio. Alpha is ignored except by composite(). Pure functions.
namespace plimzet::Contrast {

// Text of at least this ratio reads for everyone; large text and the edges of controls need 3.
inline constexpr double text = 4.5;
inline constexpr double large = 3.0;

double luminance(const QColor &colour);
double ratio(const QColor &a, const QColor &b);
// `top` drawn with its alpha over the opaque `bottom`.
QColor composite(const QColor &top, const QColor &bottom);

// `colour` with its hue and saturation kept and its lightness moved, away from the first
// background (darker on a light one, lighter on a dark one), just far enough to reach `minimum`
// against every background; the colour itself when it already does. The alpha is kept and taken
// into account (the colour is composited over each background). When no lightness reaches the
// ratio, the darkest or lightest is answered.
QColor reaching(const QColor &colour, const QList<QColor> &backgrounds, double minimum);

} // namespace plimzet::Contrast
