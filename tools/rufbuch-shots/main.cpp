// Renders the journal's windows into PNG files without a display: the main window over a store of
// sample messages, its settings dialog, the memo dialog, the import and export dialog, a printed page (as PDF) and the box of a
// message that cannot be played.
// Usage: rufbuch-shots <output directory>
// Everything it writes besides the pictures (store, settings, layout) lives in a temporary directory.
#include "audio/Alawwav.h"
#include "config/ABConsts.h"
#include "journal/jrnconfig.h"
#include "journal/jrnlist.h"
#include "journal/jrnmain.h"
#include "journal/jrnimport.h"
#include "journal/jrnmemo.h"
#include "journal/jrnplay.h"
#include "journal/jrnview.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "store/abNachricht.h"
#include "ui/SortListView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// Nobody answers here: every question takes its safe default.
class SilentDialogs final : public Dialogs {
public:
    // Every question is answered with the first button it offers, so a yes/no question gets
    // whatever its caller put first.
    Button ask(const QString&, const QString&, const Buttons& buttons, Icon) override
    {
        // Falls back to Cancel when no button is offered.
        return buttons.value(0, Button::Cancel);
    }
    std::optional<QString> input(const QString&, const QString&, const QString&) override {
        // No text is ever entered, so callers see the same result as a cancelled input.
        return std::nullopt;
    }
    void info(const QString&) override {}
    // Errors are answered like questions: the first button offered, or Cancel when there is none.
    Button error(const QString&, const Buttons& buttons) override { return buttons.value(0, Button::Cancel); }
    std::optional<QString> chooseFile(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> chooseSaveFile(const QString&, const QString&, const QString&) override
    {
        return std::nullopt;
    }
    // File and folder choosers return nothing, so no path is ever chosen.
    std::optional<QString> chooseFolder(const QString&, const QString&) override { return std::nullopt; }
};

// One sample message; writeStore copies each field into the message field it is assigned to, and
// daysAgo, hour and minute together make its time.
struct Sample {
    const char* group;
    // Seconds is the message's length, not part of its time: 38 becomes 00:00:38 in Dauer.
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

void writeStore(const QString& install)
{
    // Creates an empty file at that path in the install directory; the temporary QFile closes it
    // at the end of the statement.
    QFile(install + ABConsts::ServerProgramFile).open(QIODevice::WriteOnly);
    // A fixed day keeps the pictures the same on every run: daysAgo 4 gives a message four days
    // before it.
    const QDate today(2026, 12, 5);
    for (const Sample& s : samples) {
        TNachricht msg(install);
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
        // The message is saved under its own line name, so the samples land in two groups.
        msg.SaveInGroup(msg.Leitung);
        if (s.memo) {
            // AttachMemo comes first because MemoFile is read right after it; if that file cannot
            // be opened, the message keeps its memo without text.
            msg.AttachMemo();
            QFile memo(msg.MemoFile);
            if (memo.open(QIODevice::WriteOnly)) memo.write("Bitte zurückrufen");
        }
    }
}

bool save(QWidget& widget, const QString& path)
{
    // grab() renders the widget into a pixmap at its current size, even offscreen, and the result
    // is reported on stdout either way.
    const bool ok = widget.grab().save(path, "PNG");
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}

void settle(int milliseconds = 100)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char** argv)
{
    // Must happen before QApplication is built, because the platform plugin is chosen then; a
    // platform the caller already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // Exit code 2, as for a usage error, when the temporary directory cannot be made; it is
    // removed again when home goes out of scope.
    if (!home.isValid()) return 2;
    // Layout, registry and sockets of this run stay in the temporary directory.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME"}) {
        const QString dir = home.path() + '/' + name;
        QDir().mkpath(dir);
        // Owner-only rights, as the XDG base directory rules require for the runtime directory.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, dir.toLocal8Bit());
    }
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationDisplayName(TfrmJournal::Caption);
    // Read after QApplication exists, so Qt's own options are already taken out.
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: rufbuch-shots <output directory>\n");
        return 2;
    }
    // The trailing slash lets the file names below be appended directly.
    const QString out = QDir(args[1]).absolutePath() + '/';
    QDir().mkpath(out);

    const QString install = home.path() + QStringLiteral("/install/");
    QDir().mkpath(install);
    writeStore(install);

    SilentDialogs dialogs;
    // Cleared again before dialogs goes out of scope, so no stale pointer is left behind.
    Dialogs::setInstance(&dialogs);
    bool ok = true;
    {
        // Held inside the block so the journal and its dialogs are gone before the Dialogs
        // instance is cleared.
        TfrmJournal journal(install + ABConsts::JournalProgramFile, dialogs);
        journal.resize(940, 420);
        journal.show();
        // A longer wait than the others, for the journal's first load of the store.
        settle(300);
        // Newest first, and one message selected as a user would have it.
        emit journal.lvJournal->header()->sectionClicked(ColDatum);
        // Row 3 is counted in the model's order.
        journal.lvJournal->selectionModel()->select(
            journal.model->index(3, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        journal.lvJournal->setFocus();
        settle();
        ok &= save(journal, out + QStringLiteral("rufbuch.png"));

        // The settings dialog belongs to the journal; adjustSize brings it to its size hint before
        // the grab.
        TfrmJournalConfig& config = *journal.frmJournalConfig;
        config.adjustSize();
        config.show();
        settle();
        ok &= save(config, out + QStringLiteral("rufbuch-einstellungen.png"));
        config.hide();

        // The memo of the selected message, as the user types it.
        journal.MemoClick();
        journal.frmMemo->memo->setPlainText(QStringLiteral("Rückruf erbeten wegen der Nebenkostenabrechnung.\nAm besten vormittags."));
        settle();
        ok &= save(*journal.frmMemo, out + QStringLiteral("rufbuch-memo.png"));
        journal.frmMemo->hide();

        // The import and export dialog in both modes, as it opens.
        for (const bool import : {false, true}) {
            // The dialog is shown, grabbed and hidden here, and nothing is imported or exported;
            // import and ok are captured by reference and are still in scope when
            // ImportExportClick runs the hook.
            journal.ShowImportExport = [&](TfrmImportExport& dialog) {
                dialog.edPath->setText(QStringLiteral("/home/anwender/Archiv/Nachrichten"));
                dialog.show();
                settle();
                ok &= save(dialog, out + (import ? QStringLiteral("rufbuch-import.png") : QStringLiteral("rufbuch-export.png")));
                dialog.hide();
            };
            // Export is grabbed first, then import.
            journal.ImportExportClick(import);
        }

        // The journal printed into a PDF file, as the print dialog would have it.
        journal.PrintDialog = [&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(out + QStringLiteral("rufbuch-druck.pdf"));
            return true;
        };
        journal.DruckenClick();
        std::printf("wrote %s\n", qPrintable(out + QStringLiteral("rufbuch-druck.pdf")));

        QString text = journal.Texte.Text(QStringLiteral("MCIOpenError"));
        // The store's error text has a %s placeholder, which is filled with a sample path below
        // the install directory.
        text.replace(QLatin1String("%s"), install + QStringLiteral("Nachrichten/Büro/AB2612051.WAV"));
        QMessageBox box(QMessageBox::Critical, TfrmJournal::Caption, text, QMessageBox::Cancel);
        // No Qt translation is installed in this program, so the German text of the standard
        // button is set by hand.
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("Abbrechen"));
        box.show();
        settle();
        ok &= save(box, out + QStringLiteral("rufbuch-fehler.png"));
        journal.close();
    }
    Dialogs::setInstance(nullptr);
    // Exits with 1 if any PNG could not be written.
    return ok ? 0 : 1;
}
