#pragma once

#include <QImage>
#include <QRect>

// What a picture of a display with a white desktop shows of a play: the sender banner (a dark
// grey pill in the top-right corner) and emoji-coloured particles.
struct ScreenPicture {
    // Dark grey pixels in the banner's corner: 75 % black over white.
    int bannerPixels = 0;
    // Strongly coloured pixels anywhere else: the white desktop and the grey pill have none.
    int colouredPixels = 0;

    static ScreenPicture read(const QImage &image);
    // The corner the banner takes: 20 px from the top and the right, 35 px high, up to 420 wide.
    static QRect bannerCorner(QSize screen);
};
