#include "screens/AvatarImage.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QUrl>

namespace plimzet {

namespace {

QNetworkAccessManager &network() {
    static QNetworkAccessManager *manager = [] {
        auto *created = new QNetworkAccessManager;
        created->setTransferTimeout(15000);
        created->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        return created;
    }();
    return *manager;
}

constexpr qint64 maxPictureBytes = 8 * 1024 * 1024;

} // namespace

AvatarImage::AvatarImage(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

AvatarImage::~AvatarImage() {
    if (m_reply)
        m_reply->abort();
}

bool AvatarImage::isFetchable(const QString &text) {
    if (text.trimmed().isEmpty())
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && (url.isLocalFile() || !url.host().isEmpty() || url.scheme() == u"qrc");
}

void AvatarImage::setUrl(const QString &url) {
    if (url == m_url)
        return;
    m_url = url;
    emit urlChanged();
    startLoad();
}

void AvatarImage::setFallbackColor(const QColor &color) {
    if (color == m_fallbackColor)
        return;
    m_fallbackColor = color;
    emit fallbackColorChanged();
    update();
}

void AvatarImage::startLoad() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    m_image = QImage();
    update();
    if (!isFetchable(m_url)) {
        setStatus(Status::Null);
        return;
    }
    setStatus(Status::Loading);
    QNetworkReply *reply = network().get(QNetworkRequest(QUrl(m_url, QUrl::StrictMode)));
    m_reply = reply;
    // An oversized answer is no avatar; stop reading it.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maxPictureBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void AvatarImage::finished(QNetworkReply *reply) {
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    QImage image;
    if (reply->error() == QNetworkReply::NoError)
        image.loadFromData(reply->readAll());
    if (image.isNull()) {
        setStatus(Status::Error);
        return;
    }
    m_image = std::move(image);
    setStatus(Status::Ready);
    update();
}

void AvatarImage::setStatus(Status status) {
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
}

void AvatarImage::paint(QPainter *painter) {
    const QRectF box(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath circle;
    circle.addEllipse(box);
    if (m_image.isNull()) {
        painter->fillPath(circle, m_fallbackColor);
        return;
    }
    // Aspect fill: scale so the shorter side fits, crop the longer one about the centre.
    const qreal scale = std::max(box.width() / m_image.width(), box.height() / m_image.height());
    const QSizeF drawn(m_image.width() * scale, m_image.height() * scale);
    const QRectF target((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2, drawn.width(),
                        drawn.height());
    painter->setClipPath(circle);
    painter->drawImage(target, m_image);
}

} // namespace plimzet
