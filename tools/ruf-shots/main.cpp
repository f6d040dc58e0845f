// Renders every window and dialog of Rufwart and Rufbuch offscreen into PNG files, each at 100 % and
// at 200 %: the server's tray menu and call window, the options pages and the period grid, the
// journal with its settings, folder browser, memo, name input, import and export, print preview and
// an error box. Qt's texts are German as the programs show them.
// Usage: ruf-shots <output directory>
// Everything it writes besides the pictures (settings, store, layout) lives in a temporary directory.
#include "Shots.h"
#include "journal/jrnmain.h"
#include "ui/QtTranslations.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    if (!root.isValid()) return 2;
    // Layout, registry, sockets and the line library's configuration of this run stay in the
    // temporary directory.
    qputenv("HOME", root.path().toLocal8Bit());
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
        const QString dir = root.path() + '/' + name;
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, dir.toLocal8Bit());
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    InstallQtTranslations(app, QLocale(QLocale::German, QLocale::Germany));
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: ruf-shots <output directory>\n");
        return 2;
    }
    Shots shots;
    shots.out = QDir(args[1]).absolutePath() + '/';
    QDir().mkpath(shots.out);

    OptionsShots(shots, root.path());
    ServerShots(shots);
    QApplication::setApplicationDisplayName(TfrmJournal::Caption);
    JournalShots(shots, root.path());
    return shots.ok ? 0 : 1;
}
