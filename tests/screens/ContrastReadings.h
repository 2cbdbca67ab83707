#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

class QQuickWindow;

// The contrast of what a drawn window shows, read as a person's eyes meet it: each visible text
// (4.5:1, or 3:1 when large), symbol (3:1) and text field or slider knob outline (3:1). The
// foreground is the item's own colour with the opacity of it and its ancestors, composited over
// the pixels behind it in `image` (the window grabbed as drawn), and the background is the most
// frequent pixel in its box (outside the box for an outline), so tints, cards and dimmed parents
// count as they are drawn. A brand mark (an item named "logo") is left out, as the guidelines do.
struct ContrastReading {
    QString kind; // "text", "large text", "symbol" or "outline"
    QString what; // the text, the symbol's name or the control's object name
    double ratio = 0;
    double minimum = 0;
    bool passes() const { return ratio >= minimum; }
};

QList<ContrastReading> readContrast(QQuickWindow *window, const QImage &image);
