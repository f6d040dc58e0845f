// Rufbuch, the journal: lists the answering machine's messages by group and plays them.
#include "config/ABConsts.h"
#include "config/ProgramOptions.h"
#include "journal/jrnmain.h"
#include "journal/jrnview.h"
#include "platform/Clock.h"
#include "platform/ProgramLocation.h"
#include "ui/QtDialogs.h"
#include "ui/QtTranslations.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    if (const auto done = ProgramOptions::handleEarly(
            argc, argv, ABConsts::JournalName,
            QStringLiteral("Rufbuch, das Journal des Anrufbeantworters Rufwart: listet die Nachrichten\n"
                           "nach MSN-Gruppe, spielt sie ab, markiert, löscht, importiert, exportiert und druckt.")))
        return *done;
    Clock::readTimeZoneOnce();
    // Without any display Qt would abort; say why instead (the server, say, may start us headless).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("Rufbuch: keine Anzeige (DISPLAY ist leer)\n", stderr);
        return 1;
    }
    QApplication app(argc, argv);
    InstallQtTranslations(app);
    if (const auto rejected = ProgramOptions::rejectRest(QApplication::arguments())) return *rejected;
    QApplication::setApplicationDisplayName(TfrmJournal::Caption);
    QApplication::setWindowIcon(ProgramIcon());
    // A journal runs already: it comes forward and reloads, and this start ends showing nothing.
    if (TfrmJournal::RefreshRunningJournal()) return 0;

    QtDialogs dialogs;
    Dialogs::setInstance(&dialogs);
    TfrmJournal frmJournal(ProgramLocation::runningProgramPath(), dialogs);
    if (!frmJournal.InstanceFlag()) return 0;
    dialogs.setParent(&frmJournal);
    frmJournal.show();
    const int result = QApplication::exec();
    Dialogs::setInstance(nullptr);
    return result;
}
