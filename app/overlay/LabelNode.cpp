#include "overlay/LabelNode.h"

#include <QFontMetricsF>
#include <QGuiApplication>

namespace plimzet {

LabelNode::LabelNode(QString text) : SpriteNode(Kind::label), m_text(std::move(text)) {}

QFont LabelNode::font(int pixelSize) const {
    QFont result = QGuiApplication::font();
    if (m_fontFamily.isEmpty())
        result.setFamilies({QStringLiteral("emoji"), result.family()}); // fontconfig's emoji alias
    else
        result.setFamily(m_fontFamily);
    result.setWeight(m_fontWeight);
    result.setPixelSize(std::max(1, pixelSize));
    return result;
}

double LabelNode::width() const {
    const int base = 64; // measure at a fixed size and scale, so fractional sizes measure exactly
    return QFontMetricsF(font(base)).horizontalAdvance(m_text) * m_fontSize / base;
}

} // namespace plimzet
