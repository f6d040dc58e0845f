// Rufbuch, the journal: lists the answering machine's messages by group and plays them.
#include "journal/jrnmain.h"
#include "platform/ProgramLocation.h"
#include "ui/QtDialogs.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(TfrmJournal::Caption);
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
