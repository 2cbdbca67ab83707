/*
 * Implements the QML avatar item. Setting url aborts any reply still in flight and starts a GET
 * through one shared network manager; the finished handler decodes the bytes into m_image and
 * moves the status from Loading to Ready or Error. paint draws the image cropped into a circle.
 * Without an image it draws the initials of name on a colour hashed from seed, or plain
 * fallbackColor when there are no initials. Only the reply held in m_reply may update the item, so
 * an answer for an older url is dropped.
 */
#include "screens/AvatarImage.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

namespace plimzet {

namespace {

// A single manager is created on first use, never deleted, and shared by every avatar. It has a 15
// s transfer timeout and follows redirects only to schemes that are equally or more secure.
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

// Stops a download that has not finished. The QPointer is already null if the reply has been
// deleted.
AvatarImage::~AvatarImage() {
    if (m_reply)
        m_reply->abort();
}

bool AvatarImage::isFetchable(const QString &text) {
    if (text.trimmed().isEmpty())
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() &&
           (url.isLocalFile() || !url.host().isEmpty() || url.scheme() == u"qrc");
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
    // Disconnecting first keeps the abort's finished signal from reaching finished() for the reply
    // being replaced.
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
    // The lambda captures the reply itself so that finished() can compare it with m_reply and drop
    // stale answers.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finished(reply); });
}

void AvatarImage::finished(QNetworkReply *reply) {
    // deleteLater comes first so the reply is freed on every return path, including a stale one.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    QImage image;
    // A transport error, an abort for size, or bytes that do not decode as an image all leave the
    // image null and end in Error.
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

void AvatarImage::setName(const QString &name) {
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
    update();
}

void AvatarImage::setSeed(const QString &seed) {
    if (seed == m_seed)
        return;
    m_seed = seed;
    emit nameChanged();
    update();
}

// For "@ada  king lovelace", the @ is dropped, the text is split on runs of whitespace, and the
// first letters of "ada" and "lovelace" give "AL". A blank name gives an empty string, which makes
// paint fill the circle with fallbackColor.
QString AvatarImage::initials(const QString &name) {
    QString trimmed = name.trimmed();
    if (trimmed.startsWith(QLatin1Char('@')))
        trimmed.remove(0, 1);
    const QStringList words = trimmed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return {};
    // One letter is one code point, so a letter outside the basic plane stays whole.
    const auto firstLetter = [](const QString &word) {
        return word.left(word.at(0).isHighSurrogate() && word.size() > 1 ? 2 : 1).toUpper();
    };
    QString letters = firstLetter(words.first());
    if (words.size() > 1)
        letters += firstLetter(words.last());
    return letters;
}

namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour) {
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

} // namespace

double AvatarImage::contrast(const QColor &a, const QColor &b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter luminance is divided by the darker, each plus 0.05: white (1.0) against black
    // (0.0) gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor AvatarImage::placeholderColor(const QString &seed) {
    // FNV-1a over the UTF-8 bytes: stable across runs and machines, unlike Qt's seeded hashes.
    quint32 hash = 2166136261u;
    for (const char byte : seed.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 16777619u;
    }
    const float hue = float(hash % 360) / 360.0f;
    // Yellows and greens are light at any lightness: each hue is darkened until white reads on it.
    QColor colour;
    // Lightness steps down by 0.02 from 0.46 until white reaches a contrast of 4.6, a margin above
    // 4.5. If no step gets there, the darkest colour tried is kept.
    for (float lightness = 0.46f; lightness > 0.1f; lightness -= 0.02f) {
        colour = QColor::fromHslF(hue, 0.6f, lightness);
        if (contrast(Qt::white, colour) >= 4.6)
            break;
    }
    return colour;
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
        const QString letters = initials(m_name);
        if (letters.isEmpty()) {
            painter->fillPath(circle, m_fallbackColor);
            return;
        }
        painter->fillPath(circle, placeholderColor(m_seed));
        QFont font = painter->font();
        // Two letters take 40% of the height and one letter 50%, never less than 6 px: in a 40 px
        // circle "AL" is drawn at 16 px.
        font.setPixelSize(std::max(6, int(std::lround(box.height() * (letters.size() > 1 ? 0.4 : 0.5)))));
        font.setWeight(QFont::DemiBold);
        painter->setFont(font);
        painter->setPen(Qt::white);
        painter->drawText(box, Qt::AlignCenter, letters);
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
