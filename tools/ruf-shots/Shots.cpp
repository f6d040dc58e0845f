/*
 * Renders widgets into PNG files and pumps the event loop between steps. Shots::save draws one
 * widget twice, at scale 100 and 200, into the folder held in out, and clears ok if either write
 * fails. settle runs pending events for a set time, so layouts, folder reads and repaints land
 * before the next shot.
 */
#include "Shots.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QWidget>
#include <cstdio>

void Shots::save(QWidget& widget, const QString& name)
{
    widget.ensurePolished();
    // A hidden widget may not have its final size yet, so it is fitted to its size hint; a shown
    // widget keeps the size it is displayed at.
    if (!widget.isVisible()) widget.adjustSize();
    for (const int percent : {100, 200}) {
        // What a screen of this scale shows: the same layout, drawn with more pixels.
        const qreal ratio = percent / 100.0;
        // The pixmap is scaled up but keeps the logical size through the device pixel ratio: a
        // 400x300 widget at 200 gives an 800x600 image saved as name-200.png.
        QPixmap pixmap(widget.size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        widget.render(&pixmap);
        const QString path = out + name + (percent == 100 ? QString() : QStringLiteral("-%1").arg(percent)) +
                             QStringLiteral(".png");
        const bool saved = pixmap.save(path, "PNG");
        std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
        ok &= saved;
    }
}

// Processes events for at least the given milliseconds, each pass waiting at most 20 ms, so timers
// and queued work due in that span run.
void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
