// The journal's windows over a store of sample messages: the main window, its settings and folder
// browser, the memo, the name input, the import and export dialog, the print preview and the box of
// a message that cannot be played.
#include "Shots.h"
#include "audio/Alawwav.h"
#include "config/ABConsts.h"
#include "journal/jrnconfig.h"
#include "journal/jrnlist.h"
#include "journal/jrnmain.h"
#include "journal/jrnimport.h"
#include "journal/jrnmemo.h"
#include "journal/jrnops.h"
#include "journal/jrnplay.h"
#include "journal/jrnprint.h"
#include "journal/jrnview.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "store/abNachricht.h"
#include "ui/FolderBrowser.h"
#include "ui/SortListView.h"

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTreeView>

namespace {

// Nobody answers here: every question takes its safe default.
class SilentDialogs final : public Dialogs {
public:
    // Returns the first button offered, or Cancel when none is, as though the user accepted the
    // default.
    Button ask(const QString&, const QString&, const Buttons& buttons, Icon) override
    {
        return buttons.value(0, Button::Cancel);
    }
    // Acts as though every input prompt were dismissed without text.
    std::optional<QString> input(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    void info(const QString&) override {}
    // Error boxes resolve the same way as questions: first offered button, else Cancel.
    Button error(const QString&, const Buttons& buttons) override { return buttons.value(0, Button::Cancel); }
    // Every chooser returns nullopt, as though dismissed, so no shot can open or write a real
    // file.
    std::optional<QString> chooseFile(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> chooseSaveFile(const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    std::optional<QString> chooseFolder(const QString&, const QString&) override { return std::nullopt; }
};

// One journal entry: its day counted back from a fixed day, its time of day, its length in seconds
// and the flags copied onto the message.
struct Sample {
    const char* group;
    int daysAgo, hour, minute, seconds;
    const char* anrufer;
    const char* nummer;
    const char* msn;
    bool aufgenommen, entgegengenommen, abgelehnt, neu, memo;
};

// A week of calls on two lines.
const Sample samples[] = {
    {"Büro", 0, 9, 12, 38, "Jürgen Müller", "07119876543", "4711", true, false, false, true, false},
    {"Büro", 0, 8, 47, 12, "", "030123456", "4711", true, false, false, true, true},
    {"Privat", 0, 7, 55, 0, "Oma Gertrud", "0621445566", "4712", false, true, false, false, false},
    {"Büro", 1, 17, 3, 51, "Steuerbüro Weiß", "0891234567", "4711", true, false, false, false, true},
    {"Privat", 1, 12, 30, 0, "", "", "4712", false, false, true, false, false},
    {"Büro", 2, 14, 21, 9, "", "01701234567", "4711", true, false, false, false, false},
    {"Privat", 3, 19, 45, 27, "Familie Schröder", "0221334455", "4712", true, false, false, true, false},
    {"Büro", 4, 10, 2, 0, "Autohaus Becker", "0711778899", "4711", false, false, true, false, true},
    {"Privat", 5, 20, 15, 44, "", "04012345678", "4712", true, false, false, false, false},
};

// Builds the sample store in install, starting with an empty file under the server program's name.
// For each sample a message dated daysAgo before the fixed day is saved in the group named by its
// line.
void writeStore(const QString& install)
{
    QFile(install + ABConsts::ServerProgramFile).open(QIODevice::WriteOnly);
    const QDate today(2026, 12, 5);
    for (const Sample& s : samples) {
        TNachricht msg(install);
        // daysAgo 1 at 17:03 gives 17:03 on the day before the fixed day; a length of 38 seconds
        // becomes 00:00:38.
        msg.Datum = QDateTime(today.addDays(-s.daysAgo), QTime(s.hour, s.minute));
        msg.Dauer = QTime(0, 0).addSecs(s.seconds);
        msg.Anrufer = QString::fromUtf8(s.anrufer);
        msg.Nummer = QString::fromUtf8(s.nummer);
        msg.Leitung = QString::fromUtf8(s.group);
        msg.MSN = QString::fromUtf8(s.msn);
        msg.Aufgenommen = s.aufgenommen;
        msg.Entgegengenommen = s.entgegengenommen;
        msg.Abgelehnt = s.abgelehnt;
        msg.Neu = s.neu;
        // The memo is attached only after the message is saved, and its text is written to the
        // file that AttachMemo sets in MemoFile.
        msg.SaveInGroup(msg.Leitung);
        if (s.memo) {
            msg.AttachMemo();
            QFile memo(msg.MemoFile);
            if (memo.open(QIODevice::WriteOnly)) memo.write("Bitte zurückrufen");
        }
    }
}

} // namespace

void JournalShots(Shots& shots, const QString& root)
{
    const QString install = root + QStringLiteral("/journal/");
    QDir().mkpath(install);
    writeStore(install);

    SilentDialogs dialogs;
    // The silent dialogs are installed before any window exists and stay installed while the inner
    // block runs.
    Dialogs::setInstance(&dialogs);
    // A fixed clock makes the relative dates in the journal look the same on every run.
    Clock::set(QDateTime(QDate(2026, 12, 5), QTime(18, 0))); // the evening of the sample week
    {
        TfrmJournal journal(install + ABConsts::JournalProgramFile, dialogs);
        journal.resize(940, 420);
        journal.show();
        // The longer settle gives the journal time to read the store before sorting.
        settle(300);
        // Newest first, and one message selected as a user would have it.
        emit journal.lvJournal->header()->sectionClicked(ColDatum);
        // Selects row 3 as a whole row, replacing any selection already there.
        journal.lvJournal->selectionModel()->select(
            journal.model->index(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        journal.lvJournal->setFocus();
        settle();
        shots.save(journal, QStringLiteral("rufbuch"));

        // The settings and the folder browser over a home directory of a user, not this machine's.
        const QString home = root + QStringLiteral("/home/");
        const QString user = home + QStringLiteral("anwender/");
        for (const char* dir : {"Dokumente", "Musik", "Rufwart/Ansagen", "Rufwart/Nachrichten"})
            QDir().mkpath(user + QString::fromUtf8(dir));
        QFile(user + QStringLiteral("Rufwart/") + ABConsts::ServerProgramFile).open(QIODevice::WriteOnly);
        TfrmJournalConfig& config = *journal.frmJournalConfig;
        // The path in use is saved, a user-style path is shown, and then it is restored, so the
        // journal keeps reading the sample store.
        const QString inUse = config.ABPath();
        config.SetABPath(QStringLiteral("/home/anwender/Rufwart/"));
        config.show();
        settle();
        shots.save(config, QStringLiteral("rufbuch-einstellungen"));
        config.hide();
        config.SetABPath(inUse);

        TFolderBrowser browser(QStringLiteral("AB-Verzeichnis auswählen"), user,
                               [](const QString& folder) { return ServerProgramIn(folder); }, &journal);
        // Roots the tree at the sample home instead of the file system root.
        browser.tree->setRootIndex(qobject_cast<QFileSystemModel*>(browser.tree->model())->index(home));
        browser.resize(420, 320);
        browser.show();
        settle(300); // the folders are read beside
        // Selects and expands the Rufwart folder, then waits again so its children are listed.
        browser.SelectFolder(user + QStringLiteral("Rufwart"));
        browser.tree->expand(browser.tree->currentIndex());
        settle(300);
        shots.save(browser, QStringLiteral("rufbuch-ordner"));
        browser.hide();

        // The memo of the selected message, as the user types it.
        journal.MemoClick();
        journal.frmMemo->memo->setPlainText(
            QStringLiteral("Rückruf erbeten wegen der Nebenkostenabrechnung.\nAm besten vormittags."));
        settle();
        shots.save(*journal.frmMemo, QStringLiteral("rufbuch-memo"));
        journal.frmMemo->hide();

        // The name for a caller's number, as "Teilnehmernamen zuweisen" asks it.
        QInputDialog names(&journal);
        // Fill puts the sample number into the title template taken from the journal's texts.
        names.setWindowTitle(
            JournalOps::Fill(journal.Texte.Text(QStringLiteral("Name>Nummer")), {QStringLiteral("030123456")}));
        names.setLabelText(journal.Texte.Text(QStringLiteral("GetName")));
        names.setTextValue(QStringLiteral("Steuerbüro Weiß"));
        names.resize(340, names.sizeHint().height());
        names.show();
        settle();
        shots.save(names, QStringLiteral("rufbuch-namen"));
        names.hide();

        // The import and export dialog in both modes, as it opens.
        for (const bool import : {false, true}) {
            // The hook shows, saves and hides the dialog in place of the journal's own display; it
            // runs inside ImportExportClick, while the import flag it captures is still current.
            journal.ShowImportExport = [&](TfrmImportExport& dialog) {
                dialog.edPath->setText(QStringLiteral("/home/anwender/Archiv/Nachrichten"));
                dialog.show();
                settle();
                shots.save(dialog, import ? QStringLiteral("rufbuch-import") : QStringLiteral("rufbuch-export"));
                dialog.hide();
            };
            journal.ImportExportClick(import);
        }

        // The printed journal in the print preview.
        QPrintPreviewDialog preview(&journal);
        // Each repaint of the preview prints the journal's list through JournalPrint with the
        // header text and no further options.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, [&](QPrinter* printer) {
            JournalPrint::Print(*printer, journal.list, journal.Texte.Text(QStringLiteral("PrintHeader")), {});
        });
        preview.resize(820, 620);
        preview.show();
        settle(300);
        shots.save(preview, QStringLiteral("rufbuch-druckvorschau"));
        preview.hide();

        QString text = journal.Texte.Text(QStringLiteral("MCIOpenError"));
        // The %s placeholder in the error text gets a sample message path.
        text.replace(QLatin1String("%s"), QStringLiteral("/home/anwender/Rufwart/Nachrichten/Büro/AB2612051.WAV"));
        QMessageBox box(QMessageBox::Critical, TfrmJournal::Caption, text, QMessageBox::Cancel, &journal);
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("Abbrechen"));
        box.show();
        settle();
        shots.save(box, QStringLiteral("rufbuch-fehler"));
        box.hide();
        // The journal closes inside the block, so it is destroyed before the dialogs are
        // uninstalled below.
        journal.close();
    }
    // Cleared because dialogs is a local that goes out of scope when this function returns.
    Dialogs::setInstance(nullptr);
}
