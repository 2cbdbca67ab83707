#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

class QNetworkReply;

// A round picture loaded from `url` without blocking: while it loads, when it fails, and when
// `url` is empty or not an address, the circle is filled with `fallbackColor` instead. A loaded
// picture fills the circle (the shorter side fits, the rest is cropped about the centre).
namespace plimzet {

class AvatarImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QColor fallbackColor READ fallbackColor WRITE setFallbackColor NOTIFY fallbackColorChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    enum class Status { Null, Loading, Ready, Error };
    Q_ENUM(Status)

    explicit AvatarImage(QQuickItem *parent = nullptr);
    ~AvatarImage() override;

    QString url() const { return m_url; }
    void setUrl(const QString &url);
    QColor fallbackColor() const { return m_fallbackColor; }
    void setFallbackColor(const QColor &color);
    Status status() const { return m_status; }

    // Whether `text` is an address a picture can be fetched from.
    static bool isFetchable(const QString &text);

    void paint(QPainter *painter) override;

signals:
    void urlChanged();
    void fallbackColorChanged();
    void statusChanged();

private:
    void startLoad();
    void finished(QNetworkReply *reply);
    void setStatus(Status status);

    QString m_url;
    QColor m_fallbackColor = QColor(0, 0, 0, 15);
    Status m_status = Status::Null;
    QImage m_image;
    QPointer<QNetworkReply> m_reply;
};

} // namespace plimzet
