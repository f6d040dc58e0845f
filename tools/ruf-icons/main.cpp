// ruf-icons: writes the programs' icons, drawn by the programs' own code, as PNG files into an icon
// theme tree for installation: DIR/<n>x<n>/apps/rufwart.png and rufbuch.png.
//   ruf-icons DIR        (runs offscreen; needs no display)
#include "journal/jrnview.h"
#include "server/Main.h"
#include "server/RufwartTray.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (QGuiApplication::arguments().size() != 2) {
        std::fprintf(stderr, "usage: ruf-icons DIR\n");
        return 2;
    }
    const QString root = QGuiApplication::arguments().at(1);
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/%2x%2/apps/").arg(root).arg(size);
        if (!QDir().mkpath(dir)) return 1;
        const QPixmap server = TRufwartTray::IconPixmap(TfrmRufwart::IconStandbyNoMsg, size);
        if (!server.save(dir + QStringLiteral("rufwart.png")) || !ProgramPixmap(size).save(dir + QStringLiteral("rufbuch.png"))) {
            std::fprintf(stderr, "ruf-icons: cannot write %s\n", qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
