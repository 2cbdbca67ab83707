#pragma once

#include "overlay/SpriteNode.h"

#include <QColor>
#include <QFont>
#include <QString>

namespace plimzet {

// A text label centred on its position. An empty font family means the default label font:
// the platform's colour emoji font first, then the platform's text font for whatever the emoji
// font lacks. (The text font has plain glyphs for some emoji, such as ❤ ☀ ☕, which would
// otherwise win over the colour ones.) The font size is in points of the scene (logical pixels).
class LabelNode : public SpriteNode {
public:
    explicit LabelNode(QString text = {});

    const QString &text() const { return m_text; }
    void setText(QString text) { m_text = std::move(text); }
    const QString &fontFamily() const { return m_fontFamily; }
    void setFontFamily(QString family) { m_fontFamily = std::move(family); }
    QFont::Weight fontWeight() const { return m_fontWeight; }
    void setFontWeight(QFont::Weight weight) { m_fontWeight = weight; }
    double fontSize() const { return m_fontSize; }
    void setFontSize(double size) { m_fontSize = size; }
    QColor color() const { return m_color; }
    void setColor(QColor color) { m_color = color; }

    // The font for a given pixel size (the renderer rasterises at bucketed sizes).
    QFont font(int pixelSize) const;
    // Width of the text at the label's font size, in points.
    double width() const;

private:
    QString m_text;
    QString m_fontFamily;
    QFont::Weight m_fontWeight = QFont::Normal;
    double m_fontSize = 32;
    QColor m_color = Qt::white;
};

} // namespace plimzet
