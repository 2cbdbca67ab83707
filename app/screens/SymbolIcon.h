#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QString>

// One of the app's own symbol images (":/plimzet/icons/<name>.svg"), drawn in a single colour
// and centred in the item at `pointSize` (the symbol's em size). An unknown name draws nothing.
namespace plimzet {

class SymbolIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal pointSize READ pointSize WRITE setPointSize NOTIFY pointSizeChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY nameChanged)

public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal pointSize() const { return m_pointSize; }
    void setPointSize(qreal size);
    bool valid() const;

    static QString resourcePath(const QString &name);

    void paint(QPainter *painter) override;

signals:
    void nameChanged();
    void colorChanged();
    void pointSizeChanged();

private:
    QString m_name;
    QColor m_color = Qt::black;
    qreal m_pointSize = 13;
};

} // namespace plimzet
