/*
 * Builds the tray icon by recolouring an SVG resource and drawing it into transparent square
 * pixmaps at six sizes, made fainter when offline.
 */
#include "core/TrayIconImage.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace plimzet {

QIcon trayIconImage(bool offline) {
    QFile source(QStringLiteral(":/plimzet/icons/sparkles.svg"));
    QByteArray svg;
    // If the resource cannot be opened, svg stays empty, the renderer draws nothing and every
    // pixmap stays transparent.
    if (source.open(QIODevice::ReadOnly))
        svg = source.readAll();
    svg.replace("#000", offline ? "#8c8c8c" : "#f2a900");
    QSvgRenderer renderer(svg);
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        if (offline)
            painter.setOpacity(0.7);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace plimzet
