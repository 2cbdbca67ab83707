#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>

class QNetworkReply;

// A round picture loaded from `url` without blocking: while it loads, when it fails, and when
// `url` is empty or not an address, the circle shows the initials of `name` in white on a colour
// derived from `seed` (the person's id), or, without a name, is filled with `fallbackColor`. A
// loaded picture fills the circle (the shorter side fits, the rest is cropped about the centre).
namespace plimzet {

class AvatarImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QColor fallbackColor READ fallbackColor WRITE setFallbackColor NOTIFY fallbackColorChanged)
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString seed READ seed WRITE setSeed NOTIFY nameChanged)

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
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString seed() const { return m_seed; }
    void setSeed(const QString &seed);

    // Whether `text` is an address a picture can be fetched from.
    static bool isFetchable(const QString &text);
    // Up to two capital letters: the first of the name's first word and of its last ("Ada
    // Lovelace" is "AL", "cora" is "C"); a leading "@" is skipped; empty for an empty name.
    static QString initials(const QString &name);
    // The same colour for the same seed in every run, a hue spread over the circle, dark enough
    // that white text on it has a contrast of at least 4.5:1.
    static QColor placeholderColor(const QString &seed);
    // WCAG's contrast ratio of two opaque colours, from 1 to 21.
    static double contrast(const QColor &a, const QColor &b);

    void paint(QPainter *painter) override;

signals:
    void urlChanged();
    void fallbackColorChanged();
    void statusChanged();
    void nameChanged();

private:
    void startLoad();
    void finished(QNetworkReply *reply);
    void setStatus(Status status);

    QString m_url;
    QString m_name;
    QString m_seed;
    QColor m_fallbackColor = QColor(0, 0, 0, 15);
    Status m_status = Status::Null;
    QImage m_image;
    QPointer<QNetworkReply> m_reply;
};

} // namespace plimzet
