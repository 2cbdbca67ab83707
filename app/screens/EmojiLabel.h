#pragma once

#include <QQuickPaintedItem>
#include <QString>

// One emoji drawn centred in the item at `pixelSize`, from an image rasterised once per process
// for each (emoji, size, device pixel ratio) in the colour emoji face. Drawing a colour emoji
// glyph scales the face's large bitmaps each time; a grid of a hundred would pay that on every
// frame it is built, so the grid, the chosen emoji and the history rows draw through this cache.
namespace plimzet {

class EmojiLabel : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(qreal pixelSize READ pixelSize WRITE setPixelSize NOTIFY pixelSizeChanged)

public:
    explicit EmojiLabel(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    qreal pixelSize() const { return m_pixelSize; }
    void setPixelSize(qreal size);

    // The cached picture of `text` at `pixelSize` points for `dpr`, its device pixel ratio set.
    static QImage picture(const QString &text, qreal pixelSize, qreal dpr);

    void paint(QPainter *painter) override;

signals:
    void textChanged();
    void pixelSizeChanged();

private:
    void updateImplicitSize();

    QString m_text;
    qreal m_pixelSize = 20;
};

} // namespace plimzet
