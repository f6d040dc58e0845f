// Import and export against a sample store: every option of the dialog, the caller names' three
// questions, stopping a run, the remembered paths, and group names that would lead out of the store.
#include "JournalFixture.h"

#include "config/MSNGruppen.h"
#include "journal/jrnimport.h"
#include "journal/jrntransfer.h"
#include "journal/jrnview.h"
#include "store/CfgAnrufer.h"
#include "support/TestEnvironment.h"
#include "support/WriteFailure.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

namespace {

using B = Dialogs::Button;
using Opt = JournalTransfer::TOptions;

// All times are built relative to this midnight. The store names a message file after its day, so
// at(-10, 1) (25 Nov 2026, 01:00) is filed as AB2611251, as the stopped-run test expects.
const QDateTime day(QDate(2026, 12, 5), QTime(0, 0));

// Days first, then whole hours. For example, at(-1, 9) is 4 Dec 2026 at 09:00.
QDateTime at(int dayOffset, int hour)
{
    return day.addDays(dayOffset).addSecs(hour * 3600);
}

// Sorted plain file names only, without subfolders, so folder contents can be compared as lists.
QStringList filesIn(const QString& dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files);
    names.sort();
    return names;
}

// Any value of which other than Alle or NachDatum selects the "selected rows" button. The brace
// lists in the tests give the options in the order which, von, bis, deleteOrgs, ursprungsgruppe,
// gruppe, callerEqualize, path.
void setOptions(TfrmImportExport& d, const Opt& o)
{
    (o.which == Opt::Alle ? d.rbtAlle : o.which == Opt::NachDatum ? d.rbtDate : d.rbtSelekt)->setChecked(true);
    d.dtpVon->setDateTime(o.von);
    d.dtpBis->setDateTime(o.bis);
    d.chkDeleteOrgs->setChecked(o.deleteOrgs);
    (o.ursprungsgruppe ? d.rbUrsprungsgruppe : d.rbBestimmteGruppe)->setChecked(true);
    d.cbGruppe->setEditText(o.gruppe);
    d.chkCallerEqualize->setChecked(o.callerEqualize);
    d.edPath->setText(o.path);
}

class TransferTest : public JournalFixture {
protected:
    // Every test, and every case that calls SetUp again, gets a fresh installation directory in
    // outside.
    void SetUp() override
    {
        JournalFixture::SetUp();
        outside = TestEnvironment::freshInstallDir();
    }

    // A recorded message (with recording, and memo when asked) in a group of the store.
    QString AddRecorded(const QString& group, const QDateTime& datum, const QString& anrufer = QString(),
                        const QString& nummer = QStringLiteral("0711"), bool memo = false)
    {
        // AddMessage returns the path of the .MSG file. Its recording is found by swapping the
        // extension.
        const QString path = AddMessage({group, datum, anrufer, nummer, "4711", true, false, false, false, memo});
        QFile wav(QString(path).replace(".MSG", ".WAV"));
        EXPECT_TRUE(wav.open(QIODevice::WriteOnly));
        // Each recording holds its own path, so the tests can tell the recordings of different
        // messages apart by their bytes.
        wav.write("RIFF" + path.toUtf8());
        return path;
    }
    // A message in the import directory, made in a store of its own and copied there.
    QString AddToImport(const QString& leitung, const QDateTime& datum, const QString& anrufer = QString(),
                        const QString& nummer = QStringLiteral("0711"))
    {
        // Each message comes from a fresh store of its own, so each one takes number 1 of its day.
        // Leitung is the group the message names, and the "origin group" option files it there on
        // import.
        const QString scratch = TestEnvironment::freshInstallDir();
        TNachricht msg(scratch);
        msg.Datum = datum;
        msg.Leitung = leitung;
        msg.Anrufer = anrufer;
        msg.Nummer = nummer;
        msg.Aufgenommen = true;
        // The group "G" in the scratch store does not matter; only the copy in the import
        // directory is used.
        EXPECT_TRUE(msg.SaveInGroup(QStringLiteral("G")));
        QFile wav(msg.WavFile);
        EXPECT_TRUE(wav.open(QIODevice::WriteOnly));
        wav.write("RIFF");
        wav.close();
        EXPECT_TRUE(msg.CopyToDirectory(importDir.path()));
        // Returns where the .MSG file lies in the import directory, under the name it had in the
        // scratch store.
        return importDir.filePath(QFileInfo(msg.MsgFile).fileName());
    }

    TfrmJournal& Open()
    {
        TfrmJournal& j = OpenJournal();
        j.AlleGruppenClick();
        j.model->sort(ColDatum, Qt::AscendingOrder);
        return j;
    }

    // Opens the dialog in a mode, sets it and presses OK.
    void Run(TfrmJournal& j, bool import, const Opt& options)
    {
        // This hook runs in place of showing the dialog. It sets the options and presses OK, and
        // ImportExportClick returns once the run is over.
        j.ShowImportExport = [&](TfrmImportExport& d) {
            setOptions(d, options);
            d.OkClick();
        };
        j.ImportExportClick(import);
    }

    QString outside;
    // These directories live for the whole test, across the SetUp calls inside the case loops, so
    // the loops clear them by hand.
    QTemporaryDir importDir, exportDir;
};

TEST(GroupNameTest, NamesThatLeadOutOfTheStoreAreRefusedWhereverTheyComeFrom)
{
    const QList<std::pair<QString, bool>> names = {
        {"Büro", true}, {"Privat 2", true}, {"", false}, {"   ", false}, {".", false}, {"..", false},
        {"a/b", false}, {"/tmp", false}, {"../x", false}, {"a\\b", false}, {"a:b", false}, {"a*", false},
        {"a?", false}, {"\"a\"", false}, {"<a>", false}, {"a|b", false}, {"a\tb", false},
    };
    for (const auto& [name, valid] : names) {
        EXPECT_EQ(JournalTransfer::IsValidGroupName(name), valid) << name.toStdString();
        // The registry's group names: the same rule for what leads out of a directory.
        if (name.contains('/') || name == "." || name == "..") {
            EXPECT_FALSE(TMSNGruppen::IsValidKeyName(name)) << name.toStdString();
        }
    }

    const QString install = TestEnvironment::freshInstallDir();
    TNachricht msg(install);
    // Parent, grandparent, absolute and current-directory groups must each fail for saving,
    // listing and loading alike.
    for (const QString& group : {QStringLiteral(".."), QStringLiteral("../.."), QStringLiteral("/tmp"),
                                 QStringLiteral(".")}) {
        EXPECT_FALSE(msg.SaveInGroup(group)) << group.toStdString();
        EXPECT_TRUE(msg.ListMessageFiles(group).isEmpty());
        EXPECT_FALSE(msg.LoadFromGroup(group, "AB2612051.MSG"));
    }
    // A refused save must not even create the folder for the messages.
    EXPECT_FALSE(QFileInfo::exists(install + "Nachrichten")); // nothing was written anywhere
    EXPECT_TRUE(filesIn(install).isEmpty());
}

TEST(GroupNameTest, ANumberIsTakenByItsMessageFileInAnyCase)
{
    const QString install = TestEnvironment::freshInstallDir();
    // The group folder is made by hand so the two files can be placed in it with mixed-case names.
    QDir().mkpath(install + "Nachrichten/Büro");
    // Messages imported in small letters.
    QFile(install + "Nachrichten/Büro/ab2612051.msg").open(QIODevice::WriteOnly);
    QFile(install + "Nachrichten/Büro/Ab2612052.Msg").open(QIODevice::WriteOnly);
    TNachricht msg(install);
    msg.Datum = day;
    ASSERT_TRUE(msg.SaveInGroup("Büro"));
    // The numbering compares names without regard to case, so the new message takes number 3.
    EXPECT_EQ(QFileInfo(msg.MsgFile).fileName(), "AB2612053.MSG");
}

TEST_F(TransferTest, ExportCopiesTheChosenMessagesAndDeletesTheOriginalsWhenAsked)
{
    struct Case {
        const char* name;
        Opt::Which which;
        bool deleteOrgs;
        QStringList exported; // callers
        int rowsLeft;
    };
    // Sorted by date, rows 1 and 2 are B and C. The date range from at(-2, 9) to at(-1, 9) also
    // takes exactly B and C, so both ends are inclusive. Only deleting removes rows: 4 − 2 = 2
    // remain.
    const QList<Case> cases = {
        {"selected", Opt::Selektiert, false, {"B", "C"}, 4},
        {"all", Opt::Alle, false, {"A", "B", "C", "D"}, 4},
        {"by date", Opt::NachDatum, false, {"B", "C"}, 4},
        {"selected, deleting", Opt::Selektiert, true, {"B", "C"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called again so each case starts from a fresh store with the same four
        // messages.
        JournalFixture::SetUp();
        // The export folder is removed completely, so only this case's export can be found in it
        // afterwards.
        QDir(exportDir.path()).removeRecursively();
        QStringList paths = {AddRecorded("Büro", at(-3, 9), "A"), AddRecorded("Büro", at(-2, 9), "B", "0711", true),
                             AddRecorded("Privat", at(-1, 9), "C"), AddRecorded("Privat", at(0, 9), "D")};
        TfrmJournal& j = Open();
        j.SelectRows({1, 2});
        dialogs.expectInfo(QStringLiteral("Es wurden %1 Nachrichten exportiert!").arg(c.exported.size()));
        // The date range is given in every case, but only the "by date" case uses it.
        Run(j, false, {c.which, at(-2, 9), at(-1, 9), c.deleteOrgs, true, QString(), false, exportDir.path()});
        EXPECT_TRUE(dialogs.finished());
        QStringList callers;
        TNachricht msg(install);
        for (const QString& name : QDir(exportDir.path()).entryList({"*.MSG"}, QDir::Files)) {
            ASSERT_TRUE(msg.Load(exportDir.filePath(name)));
            callers << msg.Anrufer;
            EXPECT_TRUE(QFileInfo::exists(msg.WavFile));
            // Only B was added with a memo, and its copy must bring the memo along.
            EXPECT_EQ(QFileInfo::exists(msg.MemoFile), msg.Anrufer == "B");
        }
        callers.sort();
        EXPECT_EQ(callers, c.exported);
        EXPECT_EQ(j.list.count(), c.rowsLeft);
        // paths[1] is B, one of the two exported rows. Its message and recording go only when
        // deleting is chosen.
        EXPECT_EQ(QFileInfo::exists(paths[1]), !c.deleteOrgs);
        EXPECT_EQ(QFileInfo::exists(QString(paths[1]).replace(".MSG", ".WAV")), !c.deleteOrgs);
        CloseJournal();
    }
}

// With "aus Herkunftsordner löschen", a message whose recording or memo did not arrive in the target
// stays whole where it was.
TEST_F(TransferTest, AnOriginalStaysWholeWhenItsCopyIsIncomplete)
{
    const struct {
        const char* what;
        int wavBytes, memoBytes; // the one larger than the target takes is refused
    } cases[] = {
        {"recording refused", 64 * 1024, 16},
        {"memo refused", 16, 64 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        JournalFixture::SetUp();
        QDir(exportDir.path()).removeRecursively();
        const QString path = AddMessage({"Büro", at(-1, 9), "A", "0711", "4711", true, false, false, false, true});
        const QStringList originals = {path, QString(path).replace(".MSG", ".WAV"), QString(path).replace(".MSG", ".TXT")};
        // One companion is made larger than the 16 KiB limit and the other smaller, so exactly one
        // copy fails in each case.
        for (const auto& [file, bytes] : {std::pair{originals[1], c.wavBytes}, std::pair{originals[2], c.memoBytes}}) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(QByteArray(bytes, 'x'));
        }
        // The original bytes of the message, recording and memo, to prove afterwards that nothing
        // was truncated or removed.
        QList<QByteArray> before;
        for (const QString& file : originals) {
            QFile in(file);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            before << in.readAll();
        }
        TfrmJournal& j = Open();
        j.SelectRows({0});
        // The error names the one failed message, and the summary then counts 0 exported.
        dialogs.expectError("1 Nachrichten konnten nicht kopiert werden");
        dialogs.expectInfo("Es wurden 0 Nachrichten exportiert!");
        {
            // The target's disk takes no file larger than 16 KiB.
            FileSizeLimit limit(16 * 1024);
            // The block ends the size limit before the originals are read back.
            Run(j, false, {Opt::Selektiert, {}, {}, true, true, QString(), false, exportDir.path()});
        }
        EXPECT_TRUE(dialogs.finished());
        // Although deleting the originals was chosen, the message and both companions keep their
        // exact bytes.
        for (int i = 0; i < originals.size(); ++i) {
            QFile in(originals[i]);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << originals[i].toStdString();
            EXPECT_EQ(in.readAll(), before[i]) << originals[i].toStdString();
        }
        CloseJournal();
    }
}

TEST_F(TransferTest, ImportFilesEachMessageIntoItsGroupOrTheChosenOne)
{
    struct Case {
        const char* name;
        Opt options;
        QStringList expectFiles; // "group/caller"
        int count;
        bool sourcesKept;
    };
    // The message naming "../../Ausbruch" is skipped when filed by its origin group (3 imported),
    // but goes into a chosen group such as Archiv (4 imported). By date, the range from at(-1, 0)
    // to at(0, 23) takes only B and C, because A is three days earlier and X a day later.
    const QList<Case> cases = {
        {"origin group", {Opt::Alle, {}, {}, false, true, "", false, ""}, {"Büro/A", "Privat/B", "Privat/C"}, 3, true},
        {"a chosen group", {Opt::Alle, {}, {}, false, false, "Archiv", false, ""}, {"Archiv/A", "Archiv/B", "Archiv/C", "Archiv/X"}, 4, true},
        {"by date", {Opt::NachDatum, at(-1, 0), at(0, 23), false, true, "", false, ""}, {"Privat/B", "Privat/C"}, 2, true},
        {"deleting the originals", {Opt::Alle, {}, {}, true, true, "", false, ""}, {"Büro/A", "Privat/B", "Privat/C"}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalFixture::SetUp();
        QDir(importDir.path()).removeRecursively();
        QDir().mkpath(importDir.path());
        // Each source is a .MSG file with its .WAV, so four messages leave 8 files in the import
        // directory.
        AddToImport("Büro", at(-3, 9), "A");
        AddToImport("Privat", at(-1, 9), "B");
        AddToImport("Privat", at(0, 9), "C");
        // A file naming a group outside the store.
        const QString hostile = AddToImport("../../Ausbruch", at(1, 10), "X");
        TfrmJournal& j = Open();
        Opt options = c.options;
        options.path = importDir.path();
        dialogs.expectInfo(QStringLiteral("Es wurden %1 Nachrichten importiert!").arg(c.count));
        Run(j, true, options);
        EXPECT_TRUE(dialogs.finished());
        QStringList found;
        TNachricht msg(install);
        for (const QString& group : msg.ListGroups())
            for (const QString& name : msg.ListMessageFiles(group)) {
                ASSERT_TRUE(msg.LoadFromGroup(group, name));
                found << group + "/" + msg.Anrufer;
                EXPECT_TRUE(QFileInfo::exists(msg.WavFile));
            }
        found.sort();
        EXPECT_EQ(found, c.expectFiles);
        EXPECT_EQ(j.list.count(), c.count); // reloaded after the dialog
        // When deleting the originals, the 6 files of the imported messages go. Only X's two files
        // remain, because X was refused.
        EXPECT_EQ(filesIn(importDir.path()).size(), c.sourcesKept ? 8 : 2);
        // Filed by its own group name it stays; into a chosen group it may go.
        EXPECT_TRUE(QFileInfo::exists(hostile) || !c.options.ursprungsgruppe);
        // Neither the store nor the folder above it may gain an "Ausbruch" entry, under any
        // option.
        EXPECT_FALSE(QFileInfo::exists(install + "Ausbruch"));
        EXPECT_FALSE(QFileInfo::exists(QDir(install).filePath("../Ausbruch")));
        CloseJournal();
    }
}

TEST_F(TransferTest, AnInvalidTargetGroupIsRefusedBeforeAnythingIsCopied)
{
    AddToImport("Büro", at(0, 9), "A");
    TfrmJournal& j = Open();
    for (const QString& group : {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("   "), QStringLiteral("/tmp")}) {
        // The error quotes the refused name and lists the forbidden characters. Cancel closes the
        // question without importing.
        dialogs.expectError(QStringLiteral("\"%1\" ist kein gültiger Gruppenname (bitte ohne \\/:*?\"<>|)").arg(group),
                            B::Cancel);
        // Deleting the originals is on, so a copy that slipped through would also remove the
        // source.
        Run(j, true, {Opt::Alle, {}, {}, true, false, group, false, importDir.path()});
        EXPECT_TRUE(dialogs.finished());
    }
    // No group was created, not even for a name that the check refused.
    EXPECT_TRUE(TNachricht(install).ListGroups().isEmpty());
    // The source's .MSG and .WAV are both still there.
    EXPECT_EQ(filesIn(importDir.path()).size(), 2);
}

// A message written with small letters brings its recording and memo along and leaves with them;
// its name is taken in the group (in capitals) by another message, so it takes the next number.
TEST_F(TransferTest, CompanionsInSmallLettersComeAlong)
{
    QDir().mkpath(importDir.path());
    const QString msgFile = AddToImport("Büro", at(0, 9), "A");
    // The stem of the message in small letters, which is also number 1 of 5 Dec.
    const QString lower = importDir.filePath("ab2612051");
    ASSERT_TRUE(QFile::rename(msgFile, lower + ".msg"));
    ASSERT_TRUE(QFile::rename(QString(msgFile).replace(".MSG", ".WAV"), lower + ".wav"));
    QFile memo(lower + ".txt");
    ASSERT_TRUE(memo.open(QIODevice::WriteOnly));
    memo.write("Rückruf\r\n");
    memo.close();
    // This message arrives in Büro first and takes AB2612051 in capitals, so the import has to
    // take number 2.
    AddRecorded("Büro", at(0, 8), "schon da");
    TfrmJournal& j = Open();
    dialogs.expectInfo("Es wurden 1 Nachrichten importiert!");
    Run(j, true, {Opt::Alle, {}, {}, true, true, "", false, importDir.path()});
    // The imported message and both its companions are renamed to capitals under number 2. Number
    // 1 keeps only its own message and recording.
    EXPECT_EQ(filesIn(install + "Nachrichten/Büro"),
              QStringList({"AB2612051.MSG", "AB2612051.WAV", "AB2612052.MSG", "AB2612052.TXT", "AB2612052.WAV"}));
    TNachricht imported(install);
    ASSERT_TRUE(imported.LoadFromGroup("Büro", "AB2612052.MSG"));
    EXPECT_EQ(imported.Anrufer, "A");
    EXPECT_TRUE(imported.HasMemo);
    // The source and its small-letter companions are removed together.
    EXPECT_TRUE(filesIn(importDir.path()).isEmpty());
    // A new call of the day takes the next number of both.
    TNachricht next(install);
    next.Datum = at(0, 12);
    ASSERT_TRUE(next.SaveInGroup("Büro"));
    // After numbers 1 and 2 in the group, the next call of the day takes 3.
    EXPECT_EQ(QFileInfo(next.MsgFile).fileName(), "AB2612053.MSG");
}

// A name taken in the target by another message is never copied over: the message takes the next
// free number of its day there, with its own recording and memo. Only a copy of the same call (an
// earlier export of it) is replaced.
TEST_F(TransferTest, ANameTakenByAnotherMessageGetsTheNextFreeNumber)
{
    // The recording bytes next to a .MSG file, or empty when there is none.
    const auto wavBytes = [](const QString& msgFile) {
        QFile f(QString(msgFile).replace(".MSG", ".WAV"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // Export with deletion of "AB2612051.MSG" of two groups, the first with a memo.
    const QString a = AddRecorded("Büro", at(0, 9), "A", "0711", true);
    // Both messages are the first call of 5 Dec in their own group, so both are named AB2612051.
    const QString b = AddRecorded("Privat", at(0, 10), "B");
    const QByteArray aWav = wavBytes(a), bWav = wavBytes(b);
    ASSERT_EQ(QFileInfo(a).fileName(), QFileInfo(b).fileName());
    TfrmJournal& j = Open();
    dialogs.expectInfo("Es wurden 2 Nachrichten exportiert!");
    Run(j, false, {Opt::Alle, {}, {}, true, true, QString(), false, exportDir.path()});
    EXPECT_TRUE(dialogs.finished());
    // In the shared export folder B gives way and becomes AB2612052. A keeps number 1 and its
    // memo.
    EXPECT_EQ(filesIn(exportDir.path()),
              QStringList({"AB2612051.MSG", "AB2612051.TXT", "AB2612051.WAV", "AB2612052.MSG", "AB2612052.WAV"}));
    TNachricht msg(install);
    ASSERT_TRUE(msg.Load(exportDir.filePath("AB2612051.MSG")));
    EXPECT_EQ(msg.Anrufer, "A");
    EXPECT_EQ(wavBytes(msg.MsgFile), aWav);
    ASSERT_TRUE(msg.Load(exportDir.filePath("AB2612052.MSG")));
    EXPECT_EQ(msg.Anrufer, "B");
    EXPECT_FALSE(msg.HasMemo);
    EXPECT_EQ(wavBytes(msg.MsgFile), bWav);
    // Deleting the originals removed both messages from the store.
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(b));

    // Import into "Büro", which holds another "AB2612051.MSG" with a memo by now, and the export
    // of "A" once more: the other message keeps its files and memo, "A" comes in once.
    const QString other = AddRecorded("Büro", at(0, 8), "schon da", "0712", true);
    // Because A was deleted from Büro, this later message takes AB2612051 there, the same name as
    // A's export.
    const QByteArray otherWav = wavBytes(other);
    dialogs.expectInfo("Es wurden 2 Nachrichten importiert!");
    // First import: A meets a different call under its name and takes the next free number, and B
    // takes the one after that.
    Run(j, true, {Opt::Alle, {}, {}, false, false, "Büro", false, exportDir.path()});
    dialogs.expectInfo("Es wurden 2 Nachrichten importiert!");
    // Second import of the same folder: the copies of A and B now replace themselves, so the group
    // still holds three messages.
    Run(j, true, {Opt::Alle, {}, {}, false, false, "Büro", false, exportDir.path()});
    EXPECT_TRUE(dialogs.finished());
    QStringList callers;
    for (const QString& name : msg.ListMessageFiles("Büro")) {
        ASSERT_TRUE(msg.LoadFromGroup("Büro", name));
        callers << msg.Anrufer + (msg.HasMemo ? "+memo" : "");
    }
    callers.sort();
    // A keeps its memo through both imports, and the other message keeps its own.
    EXPECT_EQ(callers, QStringList({"A+memo", "B", "schon da+memo"}));
    ASSERT_TRUE(msg.Load(other));
    EXPECT_EQ(msg.Anrufer, "schon da");
    // The message already in the group keeps its name and its recording bytes.
    EXPECT_EQ(wavBytes(other), otherWav);
}

// Moving messages from a folder into itself would delete the only copy: refused with a clear
// message before anything is copied, and the dialog stays.
TEST_F(TransferTest, MovingMessagesIntoTheirOwnFolderIsRefused)
{
    struct Case {
        const char* name;
        bool import;
        bool ursprungsgruppe;
    };
    const QList<Case> cases = {
        {"export into the group's folder", false, true},
        {"import from a group into itself", true, true},
        {"import from a group into it as the chosen group", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JournalFixture::SetUp();
        // Both messages lie in the Büro folder, which is the source folder and the target in every
        // case.
        const QStringList paths = {AddRecorded("Büro", at(0, 9), "A"), AddRecorded("Büro", at(0, 10), "B")};
        const QString folder = install + "Nachrichten/Büro";
        const QStringList before = filesIn(folder);
        TfrmJournal& j = Open();
        dialogs.expectError("Herkunfts- und Zielordner sind derselbe Ordner", B::Cancel);
        // Deleting the originals is on, which is what would make a move into the same folder lose
        // the only copy.
        Run(j, c.import, {Opt::Alle, {}, {}, true, c.ursprungsgruppe, "Büro", false, folder});
        EXPECT_TRUE(dialogs.finished());
        // The OK button is enabled again, so the dialog is back to idle and still open.
        EXPECT_TRUE(j.frmImportExport->btOk->isEnabled());
        // The refusal comes before any copy, so the folder is unchanged, including the file names.
        EXPECT_EQ(filesIn(folder), before);
        CloseJournal();
    }
}

// A copy that fails is reported and not counted, and its original stays.
TEST_F(TransferTest, ACopyThatFailsIsReportedAndItsOriginalKept)
{
    const QStringList paths = {AddRecorded("Büro", at(0, 9), "A"), AddRecorded("Privat", at(0, 10), "B")};
    QFile plain(exportDir.filePath("datei"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    TfrmJournal& j = Open();
    // An empty path, and a path under a plain file that cannot become a folder. Both refuse each
    // of the two copies.
    for (const QString& path : {QString(), plain.fileName() + "/darunter"}) {
        SCOPED_TRACE(path.toStdString());
        dialogs.expectError("2 Nachrichten konnten nicht kopiert werden");
        dialogs.expectInfo("Es wurden 0 Nachrichten exportiert!");
        Run(j, false, {Opt::Alle, {}, {}, true, true, QString(), false, path});
        EXPECT_TRUE(dialogs.finished());
        for (const QString& p : paths) EXPECT_TRUE(QFileInfo::exists(p) && QFileInfo::exists(QString(p).replace(".MSG", ".WAV")));
    }
    // Neither failed run created anything in the export folder.
    EXPECT_EQ(filesIn(exportDir.path()), QStringList({"datei"}));
}

// A message the server is still recording (its lock held by another process) is neither exported
// nor taken from the store; the user is told.
TEST_F(TransferTest, AMessageARunningCallRecordsIsSkipped)
{
    const QString done = AddRecorded("Büro", at(0, 9), "A");
    const QString running = AddRecorded("Büro", at(0, 10), "B");
    // The lock of this message is held by another process, as the server holds it while it
    // records.
    const auto server = RunningCall(running);
    ASSERT_TRUE(server->holds());
    TfrmJournal& j = Open();
    dialogs.expectInfo("1 Nachrichten werden gerade aufgenommen und wurden übersprungen.");
    dialogs.expectInfo("Es wurden 1 Nachrichten exportiert!");
    Run(j, false, {Opt::Alle, {}, {}, true, true, QString(), false, exportDir.path()});
    // The process is stopped only after the run, so the lock was held throughout the export.
    server->kill();
    EXPECT_TRUE(dialogs.finished());
    EXPECT_FALSE(QFileInfo::exists(done));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(QString(running).replace(".MSG", ".WAV")));
    // Only the finished message was exported under its name. Being moved, it also left the store.
    EXPECT_EQ(filesIn(exportDir.path()), QStringList({"AB2612051.MSG", "AB2612051.WAV"}));
}

TEST_F(TransferTest, CallerNamesAreReconciledWithTheirThreeQuestions)
{
    {
        // The two entries are added in a scope of their own, so this TAnrufer is gone before the
        // journal opens the caller data.
        TAnrufer anrufer(install);
        ASSERT_TRUE(anrufer.Add("Tante", "0621"));
        ASSERT_TRUE(anrufer.Add("Onkel", "0622"));
    }
    QDir().mkpath(importDir.path());
    // In file order (one a day): unknown named, known unnamed, known named differently, again each.
    AddToImport("Büro", at(-10, 1), "Neu1", "0811");
    AddToImport("Büro", at(-9, 1), "", "0621");
    AddToImport("Büro", at(-8, 1), "Anders", "0622");
    AddToImport("Büro", at(-7, 1), "Neu2", "0812");
    AddToImport("Büro", at(-6, 1), "", "0622");
    AddToImport("Büro", at(-5, 1), "Falsch", "0621");
    AddToImport("Büro", at(-4, 1), "Tante", "0621"); // agrees: nothing asked
    TfrmJournal& j = Open();
    // All adds this name and later unknown names, so Neu2 is added without a question.
    dialogs.expectAsk("Der Anrufer \"Neu1  (0811)\" existiert noch nicht in der Anruferdatenbank. Hinzufügen?", B::All);
    // Ignore leaves this message unnamed, and also the later unnamed message for 0622, which is
    // not asked about.
    dialogs.expectAsk("Der unbekannt Anrufer mit der Nummer \"0621\" ist in der Anruferdatenbank unter dem Namen "
                      "\"Tante\" gespeichert.", B::Ignore);
    // No keeps the message's own name and changes nothing in the caller data.
    dialogs.expectAsk("Der Anrufer \"Anders  (0622)\" ist in der Anruferdatenbank unter dem Namen \"Onkel\"", B::No);
    // Yes renames this message to the stored name Tante.
    dialogs.expectAsk("Der Anrufer \"Falsch  (0621)\" ist in der Anruferdatenbank unter dem Namen \"Tante\"", B::Yes);
    dialogs.expectInfo("Es wurden 7 Nachrichten importiert!");
    Run(j, true, {Opt::Alle, {}, {}, false, true, "", true, importDir.path()});
    EXPECT_TRUE(dialogs.finished());
    TAnrufer anrufer(install);
    EXPECT_EQ(anrufer.NameOf("0811"), "Neu1");
    EXPECT_EQ(anrufer.NameOf("0812"), "Neu2"); // All: added without a question
    QStringList callers;
    TNachricht msg(install);
    for (const QString& name : msg.ListMessageFiles("Büro")) {
        ASSERT_TRUE(msg.LoadFromGroup("Büro", name));
        callers << msg.Anrufer;
    }
    // There is one message a day, so the file order is the date order of the imports.
    EXPECT_EQ(callers, QStringList({"Neu1", "", "Anders", "Neu2", "", "Tante", "Tante"}));
}

TEST_F(TransferTest, AStoppedRunKeepsEachMessageWholeOrNotAtAll)
{
    QDir().mkpath(importDir.path());
    // Four messages from 25 to 28 Nov, each number 1 of its day.
    for (int i = 0; i < 4; ++i) AddToImport("Büro", at(i - 10, 1), QStringLiteral("N%1").arg(i)); // 25. to 28.11.
    TfrmJournal& j = Open();
    j.ShowImportExport = [&](TfrmImportExport& d) {
        setOptions(d, {Opt::Alle, {}, {}, true, true, "", false, importDir.path()});
        // "Abbruch" pressed while the second message is copied.
        d.KeepAlive = [&] {
            // KeepAlive runs while the dialog works. Cancel is pressed once the status shows two
            // imports done.
            if (d.statusPanel->text() == "Es wurden 2 Nachrichten importiert!") d.btCancel->click();
        };
        d.OkClick();
        // A cancelled run must leave the dialog idle and open.
        EXPECT_TRUE(d.btOk->isEnabled()); // back to idle, the dialog stays
        EXPECT_FALSE(d.Running());
    };
    dialogs.expectInfo("Import wurde abgebrochen!");
    j.ImportExportClick(true);
    EXPECT_TRUE(dialogs.finished());
    // The two imported messages arrived with their recordings.
    EXPECT_EQ(filesIn(install + "Nachrichten/Büro"),
              QStringList({"AB2611251.MSG", "AB2611251.WAV", "AB2611261.MSG", "AB2611261.WAV"}));
    // The two that were not imported remain in the import folder whole, even though deleting was
    // on.
    EXPECT_EQ(filesIn(importDir.path()),
              QStringList({"AB2611271.MSG", "AB2611271.WAV", "AB2611281.MSG", "AB2611281.WAV"}));
}

TEST_F(TransferTest, ThePathsAreRememberedPerModeAndTheDialogStartsWithTheExportPath)
{
    TfrmJournal& j = Open();
    dialogs.expectInfo("Es wurden 0 Nachrichten importiert!");
    Run(j, true, {Opt::Alle, {}, {}, false, true, "", false, importDir.path()});
    dialogs.expectInfo("Es wurden 0 Nachrichten exportiert!");
    Run(j, false, {Opt::Selektiert, {}, {}, false, true, "", false, exportDir.path()});
    // Each mode keeps its own remembered path, under ImportPath and ExportPath.
    EXPECT_EQ(j.frmImportExport->OutfitSaver.ReadString("ImportPath", ""), importDir.path());
    EXPECT_EQ(j.frmImportExport->OutfitSaver.ReadString("ExportPath", ""), exportDir.path());
    // A fresh journal's dialog starts with the export path.
    TfrmJournal& again = OpenJournal();
    EXPECT_EQ(again.frmImportExport->edPath->text(), exportDir.path());
    // Import mode: "selektierte Einträge" gives way, the group of the tree is the target offered.
    AddRecorded("Büro", at(0, 9));
    // The reload puts Büro in the tree so the node can be selected as the target group.
    again.Reload();
    again.SelectNode("Büro");
    again.ShowImportExport = [](TfrmImportExport& d) {
        // In import mode the "selected rows" option is disabled, and the date fields are enabled
        // only with the date option.
        EXPECT_FALSE(d.rbtSelekt->isEnabled());
        EXPECT_TRUE(d.rbtAlle->isChecked());
        EXPECT_TRUE(d.rbBestimmteGruppe->isChecked());
        EXPECT_EQ(d.cbGruppe->currentText(), "Büro");
        EXPECT_EQ(d.windowTitle(), "Import von Nachrichten");
        EXPECT_FALSE(d.dtpVon->isEnabled());
        d.rbtDate->setChecked(true);
        EXPECT_TRUE(d.dtpVon->isEnabled());
    };
    again.ImportExportClick(true);
}

TEST_F(TransferTest, TheMessagesChosenAreExportedWhateverAReloadDoesWhileTheDialogIsOpen)
{
    AddRecorded("Büro", at(-2, 9), "A");
    AddRecorded("Büro", at(-1, 9), "B");
    TfrmJournal& j = Open();
    // Row 1 in date order is B.
    j.SelectRows({1});
    dialogs.expectInfo("Es wurden 1 Nachrichten exportiert!");
    j.ShowImportExport = [&](TfrmImportExport& d) {
        // The server's notice reloads the list under the dialog; the selection goes with the rows.
        AddRecorded("Büro", at(0, 9), "C");
        // C is later than B and sorts after it, and the selection follows B's row through the
        // reload.
        ASSERT_TRUE(reloadByNotice(j, "Büro"));
        ASSERT_EQ(j.list.count(), 3);
        setOptions(d, {Opt::Selektiert, {}, {}, false, true, QString(), false, exportDir.path()});
        d.OkClick();
    };
    j.ImportExportClick(false);
    EXPECT_TRUE(dialogs.finished());
    TNachricht msg(install);
    const QStringList exported = QDir(exportDir.path()).entryList({"*.MSG"}, QDir::Files);
    ASSERT_EQ(exported.size(), 1);
    ASSERT_TRUE(msg.Load(exportDir.filePath(exported.value(0))));
    // Only B was exported, not the row that took B's former index or the new message.
    EXPECT_EQ(msg.Anrufer, "B");
}

} // namespace
