#include "ScreenPicture.h"

#include <algorithm>

QRect ScreenPicture::bannerCorner(QSize screen) {
    // On a 1280-wide screen this covers x 840 to 1263 and y 16 to 58.
    return QRect(screen.width() - 440, 16, 424, 43);
}

// Counts pixels by channel spread, max minus min. Dark greys inside the banner corner count as
// banner, for example (70, 70, 75) with spread 5. Strong colours elsewhere count as coloured, for
// example (200, 60, 40) with spread 160.
ScreenPicture ScreenPicture::read(const QImage &image) {
    ScreenPicture seen;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    const QRect corner = bannerCorner(rgb.size());
    for (int y = 0; y < rgb.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x) {
            const int r = qRed(line[x]), g = qGreen(line[x]), b = qBlue(line[x]);
            const int high = std::max({r, g, b}), low = std::min({r, g, b});
            if (corner.contains(x, y)) {
                if (high - low < 16 && high < 110)
                    ++seen.bannerPixels;
            } else if (high - low > 80) {
                ++seen.colouredPixels;
            }
        }
    }
    return seen;
}
