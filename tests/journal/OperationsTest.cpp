// The operations on messages and groups: deleting to the trash with its questions, marking, the memo,
// giving a number a name, deleting a group, and the notices each one sends.
#include "JournalFixture.h"

#include "journal/jrnmemo.h"
#include "journal/jrnview.h"
#include "journal/jrnops.h"
#include "platform/FileLock.h"
#include "store/CfgAnrufer.h"
#include "ui/SortListView.h"
#include "support/HoldingProcess.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

using B = Dialogs::Button;

const QDateTime day(QDate(2026, 12, 5), QTime(0, 0));

// This is the freedesktop trash under the generic data location: info holds one .trashinfo per
// trashed file, and files holds the file itself.
QString trashDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/");
}

// The original path of every file in the trash, from its trash info.
QStringList trashedOriginals()
{
    QStringList originals;
    QDirIterator it(trashDir() + QStringLiteral("info"), {QStringLiteral("*.trashinfo")}, QDir::Files);
    while (it.hasNext()) {
        QSettings info(it.next(), QSettings::IniFormat);
        // Trash info paths are percent-encoded, so a name like "Büro" is decoded before it is
        // compared.
        originals << QUrl::fromPercentEncoding(info.value(QStringLiteral("Trash Info/Path")).toByteArray());
    }
    // The list is sorted so that tests can compare it with a sorted expectation.
    originals.sort();
    return originals;
}

// What a file manager does to restore: the file goes back to the path its trash info names.
bool restore(const QString& original)
{
    QDirIterator it(trashDir() + QStringLiteral("info"), {QStringLiteral("*.trashinfo")}, QDir::Files);
    while (it.hasNext()) {
        const QString infoFile = it.next();
        QSettings info(infoFile, QSettings::IniFormat);
        if (QUrl::fromPercentEncoding(info.value(QStringLiteral("Trash Info/Path")).toByteArray()) != original)
            continue;
        // The trashed file's name is the info file's complete base name: "X.MSG.trashinfo" gives
        // "X.MSG".
        const QString trashed = trashDir() + QStringLiteral("files/") + QFileInfo(infoFile).completeBaseName();
        // This is true only when both the move back and the removal of the info file succeed; it
        // is false when no info file names the path.
        return QFile::rename(trashed, original) && QFile::remove(infoFile);
    }
    return false;
}

// This is one notice as the journal sends it: the group and the receivers.
struct Notice {
    QString group;
    QStringList targets;
    bool operator==(const Notice&) const = default;
};

// gtest uses this to print notices in failed comparisons.
[[maybe_unused]] void PrintTo(const Notice& notice, std::ostream* out)
{
    *out << notice.group.toStdString() << " to " << notice.targets.join(',').toStdString();
}

class OperationsTest : public JournalFixture {
protected:
    void TearDown() override
    {
        // The deletion hook is static; a lambda left over from a finished test would still capture
        // that test's locals.
        JournalOps::AfterRecycledFile = nullptr;
        // The trash is emptied so that each test's trashedOriginals starts from nothing.
        QDir(trashDir()).removeRecursively();
        JournalFixture::TearDown();
    }

    // A recorded message with its recording file.
    QString AddRecorded(const QString& group, int hour, bool neu, const QString& anrufer = QString(),
                        const QString& nummer = QStringLiteral("0711"))
    {
        // This is a recorded call at the given hour of the day, on MSN 4711, with no memo.
        const QString path = AddMessage({group, day.addSecs(hour * 3600), anrufer, nummer, "4711", true, false,
                                         false, neu, false});
        QFile wav(wavOf(path));
        EXPECT_TRUE(wav.open(QIODevice::WriteOnly));
        // Four bytes are enough, since the tests only need the companion file to exist.
        wav.write("RIFF");
        return path;
    }
    static QString wavOf(const QString& msg) { return QString(msg).replace(".MSG", ".WAV"); }

    // Opens the journal sorted by date, oldest first, and records the notices it sends.
    TfrmJournal& Open()
    {
        TfrmJournal& j = OpenJournal();
        // The group a test before left selected is remembered: all groups are shown here.
        j.AlleGruppenClick();
        // Through the header, so that every reload sorts the same way.
        for (int i = 0; i < 3 && (j.lvJournal->SortColumn() != ColDatum || j.lvJournal->SortDescending()); ++i)
            emit j.lvJournal->header()->sectionClicked(ColDatum);
        // Each notice is recorded and then still sent, so the reloads an operation causes happen
        // as they would outside the tests.
        j.SendActualize = [this, &j](const QString& group, const QStringList& targets) {
            notices.append({group, targets});
            j.exchange.Notify(Exchange::Actualize, group, targets);
        };
        return j;
    }
    void SelectAll() { journal->lvJournal->selectAll(); }
    // Another store for the next case of a table.
    void FreshInstall()
    {
        CloseJournal();
        QDir(trashDir()).removeRecursively();
        JournalFixture::SetUp();
        notices.clear();
    }

    // Every notice sent through SendActualize is kept here; FreshInstall clears the list.
    QList<Notice> notices;
};

// This splits a selection of 200 names into requests without any window or files.
TEST(JournalOpsTest, LongSelectionsGoToTheTrashInSeveralRequests)
{
    QStringList files;
    const QString stem = QStringLiteral("/home/anwender/Brelo/Nachrichten/Büro/AB261205");
    for (int i = 1; i <= 200; ++i) files << stem + QString::number(i) + QStringLiteral(".MSG");
    const QList<QStringList> requests = JournalOps::DeletionRequests(files);
    ASSERT_GE(requests.size(), 2);
    QStringList joined;
    for (const QStringList& request : requests) {
        qsizetype length = 0;
        // Every name but a request's last is counted as its length less 4 plus 3, and that sum
        // must stay within RequestLimit.
        for (int i = 0; i + 1 < request.size(); ++i) length += request[i].size() - 4 + 3;
        EXPECT_LE(length, JournalOps::RequestLimit); // over the limit only with its last name
        joined << request;
    }
    // Joined together, the requests equal the input: the order is kept and nothing is lost or
    // doubled. No names give no request, and three names give one.
    EXPECT_EQ(joined, files);
    EXPECT_EQ(JournalOps::DeletionRequests({}).size(), 0);
    EXPECT_EQ(JournalOps::DeletionRequests(files.mid(0, 3)).size(), 1);
}

// An old, heard message comes first and is deleted without a question; then each of the three new
// ones is asked about in turn.
TEST_F(OperationsTest, DeletingAsksForEachNewMessageAsTheAnswersSay)
{
    struct Case {
        const char* name;
        QList<B> answers;   // to the questions for the new messages, in order
        QList<bool> kept;   // per message: old, new, new, new
    };
    // All deletes the remaining new messages without asking, and Ignore keeps them without asking.
    // For example, No, Yes, No keeps the 9:00 and 11:00 messages and deletes the 10:00 one.
    const QList<Case> cases = {
        {"All at the first", {B::All}, {false, false, false, false}},
        {"Ignore at the first", {B::Ignore}, {false, true, true, true}},
        {"No then Yes then No", {B::No, B::Yes, B::No}, {false, true, false, true}},
        {"Yes then All", {B::Yes, B::All}, {false, false, false, false}},
        {"No then Ignore", {B::No, B::Ignore}, {false, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshInstall();
        const QStringList paths = {AddRecorded("Büro", 8, false), AddRecorded("Büro", 9, true, "Anna"),
                                   AddRecorded("Büro", 10, true), AddRecorded("Büro", 11, true)};
        TfrmJournal& j = Open();
        SelectAll();
        dialogs.expectAsk("angewählte Nachrichten wirklich löschen?", B::Yes);
        // Only the first question is matched by its full text; the later ones are matched by the
        // shared phrase.
        dialogs.expectAsk("Die Nachricht von Anna (0711) (05.12.2026 09:00:00) wurde noch nicht abgehört.",
                          c.answers[0]);
        for (int i = 1; i < c.answers.size(); ++i) dialogs.expectAsk("wurde noch nicht abgehört", c.answers[i]);
        j.LoeschenClick();
        EXPECT_TRUE(dialogs.finished());
        QStringList expectTrashed;
        for (int i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(QFileInfo::exists(paths[i]), c.kept[i]) << i;
            EXPECT_EQ(QFileInfo::exists(wavOf(paths[i])), c.kept[i]) << i;
            if (!c.kept[i]) expectTrashed << paths[i] << wavOf(paths[i]);
        }
        expectTrashed.sort();
        EXPECT_EQ(trashedOriginals(), expectTrashed);
        // There is exactly one notice, for the root, to the server and the journals, whatever was
        // kept.
        EXPECT_EQ(notices, QList<Notice>({{Exchange::RootNodeText, Exchange::ServerAndJournals}}));
        // The list reloads to the kept messages, e.g. two rows for "No then Yes then No".
        EXPECT_TRUE(waitUntil([&] { return j.list.count() == int(c.kept.count(true)); }));
    }
}

TEST_F(OperationsTest, NoAtTheFirstQuestionDeletesNothing)
{
    const QString path = AddRecorded("Büro", 8, false);
    TfrmJournal& j = Open();
    SelectAll();
    dialogs.expectAsk("angewählte Nachrichten wirklich löschen?", B::No);
    j.LoeschenClick();
    EXPECT_TRUE(QFileInfo::exists(path));
    // With No at the first question, no file moves and no notice is sent.
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(OperationsTest, ATrashedMessageComesBackWhereItWasAndIsListedAgain)
{
    const QString path = AddRecorded("Büro", 8, false);
    // This is a rejected call with a memo at 9:00, which stays in the list as the only other row.
    AddMessage({"Büro", day.addSecs(9 * 3600), "", "0711", "4711", false, false, true, false, true});
    // A companion in another case goes along with its message.
    const QString memoLower = QString(path).replace(".MSG", ".txt");
    QFile(memoLower).open(QIODevice::WriteOnly);
    TfrmJournal& j = Open();
    // Row 0 is the 8:00 message, because Open sorts oldest first.
    j.SelectRows({0});
    dialogs.expectAsk("wirklich löschen", B::Yes);
    j.LoeschenClick();
    EXPECT_EQ(trashedOriginals(), QStringList({path, wavOf(path), memoLower}));
    EXPECT_TRUE(waitUntil([&] { return j.list.count() == 1; }));
    // Each file is put back as a file manager would; after the reload both messages are listed
    // again.
    for (const QString& file : trashedOriginals()) EXPECT_TRUE(restore(file)) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path) && QFileInfo::exists(wavOf(path)) && QFileInfo::exists(memoLower));
    j.Reload();
    EXPECT_EQ(j.list.count(), 2);
}

// A recording and a memo whose names differ from the message's in case (written by another system)
// go to the trash with it, and nothing keeps its group from being deleted then.
TEST_F(OperationsTest, CompanionsInAnyCaseGoWithTheirMessageAndItsGroup)
{
    const QString path = AddMessage({"Alt", day.addSecs(8 * 3600), "", "0711", "4711", true, false, false, false, false});
    const QFileInfo info(path);
    const QString base = info.completeBaseName(); // "AB…"
    const QString wav = info.path() + "/" + base.toLower() + ".wav";
    // This has the same base name with its first two letters' case changed and a "Txt" suffix;
    // e.g. a base "AB1" gives "aB1.Txt".
    const QString memo = info.path() + "/aB" + base.mid(2) + ".Txt";
    for (const QString& file : {wav, memo}) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }
    AddRecorded("Bleibt", 9, false);
    TfrmJournal& j = Open();
    j.SelectNode("Alt");
    j.SelectRows({0});
    dialogs.expectAsk("wirklich löschen", B::Yes);
    j.LoeschenClick();
    QStringList expected = {path, wav, memo};
    expected.sort();
    EXPECT_EQ(trashedOriginals(), expected);

    // With the message and its differently cased companions gone, deleting the group must also
    // remove its directory.
    dialogs.expectAsk("Soll die Gruppe \"Alt\" mit allen", B::Yes);
    j.GruppeLoeschenClick();
    EXPECT_TRUE(dialogs.finished());
    EXPECT_FALSE(QFileInfo::exists(install + "Nachrichten/Alt"));
}

// Without a usable trash the user is asked once whether to delete for good; nothing goes anywhere
// else (the working directory least of all).
TEST_F(OperationsTest, WithoutAUsableTrashTheUserDecidesOnceWhetherToDeleteForGood)
{
    // Yes deletes for good and No keeps everything; the trash question comes only once, for both
    // messages.
    for (const B answer : {B::Yes, B::No}) {
        SCOPED_TRACE(answer == B::Yes ? "Yes" : "No");
        FreshInstall();
        const QStringList paths = {AddRecorded("Büro", 8, false), AddRecorded("Büro", 9, false)};
        // A plain file where the trash directory belongs: nothing can be moved there.
        QDir(trashDir()).removeRecursively();
        // cleanPath drops the trailing slash, so the plain file takes the trash directory's own
        // path.
        QFile blocker(QDir::cleanPath(trashDir()));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QDir working = QDir::current();
        TfrmJournal& j = Open();
        SelectAll();
        dialogs.expectAsk("wirklich löschen", B::Yes);
        dialogs.expectAsk("Papierkorb", answer);
        j.LoeschenClick();
        EXPECT_TRUE(dialogs.finished());
        for (const QString& path : paths) {
            EXPECT_EQ(QFileInfo::exists(path), answer == B::No);
            EXPECT_EQ(QFileInfo::exists(wavOf(path)), answer == B::No);
        }
        // No trash folders may appear relative to the working directory.
        EXPECT_FALSE(working.exists(QStringLiteral("files")));
        EXPECT_FALSE(working.exists(QStringLiteral("info")));
        // The blocker is removed here so that the next case starts without it.
        EXPECT_TRUE(QFile::remove(blocker.fileName()));
    }
}

// A message the server is still recording (its lock held by another process) is left whole and
// the user is told; the others go to the trash.
TEST_F(OperationsTest, AMessageARunningCallRecordsIsNotDeleted)
{
    const QString old = AddRecorded("Büro", 8, false);
    const QString running = AddRecorded("Büro", 9, true);
    const auto server = RunningCall(running);
    // Another process holds the new message's recording for the whole deletion.
    ASSERT_TRUE(server->holds());
    TfrmJournal& j = Open();
    SelectAll();
    dialogs.expectAsk("wirklich löschen", B::Yes);
    // All answers the question for the new message; the held one is then reported as being
    // recorded.
    dialogs.expectAsk("noch nicht abgehört", B::All);
    dialogs.expectInfo("1 Nachrichten werden gerade aufgenommen");
    j.LoeschenClick();
    // The holder is killed only after the deletion, so the recording stays held throughout.
    server->kill();
    EXPECT_TRUE(dialogs.finished());
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(running));
    EXPECT_TRUE(QFileInfo::exists(wavOf(running)));
    // Only the old message and its recording reach the trash.
    EXPECT_EQ(trashedOriginals(), QStringList({old, wavOf(old)}));
}

TEST_F(OperationsTest, AMessageTheServerWritesDuringADeletionIsKept)
{
    const QStringList old = {AddRecorded("Büro", 8, false), AddRecorded("Büro", 9, false)};
    TfrmJournal& j = Open();
    SelectAll();
    QString written;
    // Right after the first file goes, the server files a new call in the same group, as it does:
    // the first free name of the day, then its recording.
    JournalOps::AfterRecycledFile = [&](const QString&) {
        if (!written.isEmpty()) return;
        written = AddRecorded("Büro", 12, true, "Neu");
    };
    dialogs.expectAsk("wirklich löschen", B::Yes);
    j.LoeschenClick();
    ASSERT_FALSE(written.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(written));
    EXPECT_TRUE(QFileInfo::exists(wavOf(written)));
    for (const QString& path : old) EXPECT_FALSE(QFileInfo::exists(path));
    // The list ends with just the new message.
    EXPECT_TRUE(waitUntil([&] { return j.list.count() == 1 && j.list.row(0).msgFile() == written; }));
}

// Only recorded messages change, and only a real change sends a notice. A new message marked new,
// or a rejected call marked new, leaves both the file and the notices alone.
TEST_F(OperationsTest, MarkingChangesOnlyRecordedMessagesAndTellsOnlyOfAChange)
{
    struct Case {
        const char* name;
        bool recorded, neu, markNew;
        bool changed;
    };
    const QList<Case> cases = {
        {"heard recording marked new", true, false, true, true},
        {"new recording marked heard", true, true, false, true},
        {"new recording marked new", true, true, true, false},
        {"rejected call marked new", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        const QString path =
            AddMessage({"Büro", day, "", "0711", "4711", c.recorded, false, !c.recorded, c.neu, false});
        TfrmJournal& j = Open();
        SelectAll();
        j.MarkClick(c.markNew);
        TNachricht stored(install);
        ASSERT_TRUE(stored.Load(path));
        EXPECT_EQ(stored.Neu, c.changed ? c.markNew : c.neu);
        EXPECT_EQ(notices.size(), c.changed ? 1 : 0);
        if (c.changed) {
            EXPECT_EQ(notices.value(0).targets, Exchange::ServerAndJournals);
        }
        CloseJournal();
        // Each case removes its message, so that the next case's window lists just one message.
        QFile::remove(path);
    }
}

TEST_F(OperationsTest, AMemoIsSavedChangedAndDeletedWithItsNotices)
{
    const QString path = AddRecorded("Büro", 8, false, "Jürgen");
    TfrmJournal& j = Open();
    j.SelectRows({0});
    j.MemoClick();
    // The memo dialog belongs to the window, and MemoClick shows it for the selected row.
    TfrmMemo& memo = *j.frmMemo;
    EXPECT_TRUE(memo.isVisible());
    EXPECT_EQ(memo.windowTitle(), "Memo zum Anruf vom 05.12.2026 08:00:00");
    EXPECT_EQ(memo.edAnrufer->text(), "Jürgen  (0711)");
    EXPECT_TRUE(memo.memo->toPlainText().isEmpty());

    // Umlauts, a line break, the euro sign, Greek letters, a check mark and CJK text must all come
    // back unchanged.
    const QStringList texts = {QStringLiteral("Rückruf wegen Größe\nÄrger über Maße"),
                               QStringLiteral("Preis 12 € – Ωmega ✓ 日本")};
    for (int i = 0; i < texts.size(); ++i) {
        memo.memo->setPlainText(texts[i]);
        memo.SaveClick();
        EXPECT_FALSE(memo.isVisible());
        // Only the first memo is news to the journals.
        EXPECT_EQ(notices, QList<Notice>({{"Büro", Exchange::JournalsOnly}}));
        j.MemoClick();
        // Reopening the memo shows the saved text.
        EXPECT_EQ(memo.memo->toPlainText(), texts[i]);
    }
    TNachricht stored(install);
    ASSERT_TRUE(stored.Load(path));
    EXPECT_TRUE(stored.HasMemo);

    // Deleting the memo removes its file, clears HasMemo and sends a second notice.
    memo.btLoeschen->click();
    EXPECT_FALSE(memo.isVisible());
    ASSERT_TRUE(stored.Load(path));
    EXPECT_FALSE(stored.HasMemo);
    EXPECT_FALSE(QFileInfo::exists(stored.MemoFile));
    EXPECT_EQ(notices.size(), 2);

    // Cancelling writes nothing.
    j.MemoClick();
    memo.memo->setPlainText("verworfen");
    memo.btAbbruch->click();
    ASSERT_TRUE(stored.Load(path));
    EXPECT_FALSE(stored.HasMemo);
}

// Tante already names 0621445566. The third message's number, 06214455, is a prefix of it and must
// stay untouched.
TEST_F(OperationsTest, ANameGoesIntoTheDirectoryAndEveryListedMessageOfTheNumber)
{
    struct Case {
        const char* name;
        B replace;                 // answer to "NummerExists"
        QString expectDirectory;   // the number's name afterwards
        QString expectAnrufer;     // of the listed messages with the number
    };
    // Yes replaces the name in the directory and gives it to both messages with that number, in
    // Büro and in Privat; No keeps Tante there and leaves the messages unnamed.
    const QList<Case> cases = {
        {"replacing the old name", B::Yes, "Oma Gertrud", "Oma Gertrud"},
        {"keeping the old name", B::No, "Tante", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshInstall();
        {
            TAnrufer anrufer(install);
            ASSERT_TRUE(anrufer.Add("Tante", "0621445566"));
        }
        const QStringList same = {AddRecorded("Büro", 8, false, "", "0621445566"),
                                  AddRecorded("Privat", 9, false, "", "0621445566")};
        const QString other = AddRecorded("Büro", 10, false, "", "06214455");
        TfrmJournal& j = Open();
        j.SelectRows({0});
        EXPECT_TRUE(j.CanAssignName());
        dialogs.expectInput("Name:", "Oma Gertrud");
        dialogs.expectAsk("Der angegebenen Nummer ist bereits ein Name (Tante) zugewiesen.", c.replace);
        j.NamenZuweisenClick();
        EXPECT_TRUE(dialogs.finished());
        TAnrufer anrufer(install);
        EXPECT_EQ(anrufer.NameOf("0621445566"), c.expectDirectory);
        TNachricht stored(install);
        for (const QString& path : same) {
            ASSERT_TRUE(stored.Load(path));
            EXPECT_EQ(stored.Anrufer, c.expectAnrufer);
        }
        ASSERT_TRUE(stored.Load(other));
        EXPECT_EQ(stored.Anrufer, "");
        // In both cases one notice goes out, for the root, to the journals only.
        EXPECT_EQ(notices, QList<Notice>({{Exchange::RootNodeText, Exchange::JournalsOnly}}));
        EXPECT_TRUE(j.statusPanel1->text().isEmpty());
        // No file of the directory's writing is left behind.
        EXPECT_EQ(QDir(QFileInfo(anrufer.FileName).path()).entryList(QDir::Files),
                  QStringList({QFileInfo(anrufer.FileName).fileName()}));
        CloseJournal();
    }
}

TEST_F(OperationsTest, ABlankOrCancelledNameChangesNothing)
{
    // A name made only of blanks is treated like a cancelled input.
    const QList<std::pair<const char*, std::optional<QString>>> answers = {{"blank", "   "},
                                                                           {"cancelled", std::nullopt}};
    for (const auto& [name, answer] : answers) {
        SCOPED_TRACE(name);
        FreshInstall();
        AddRecorded("Büro", 8, false, "Oma", "0621");
        TfrmJournal& j = Open();
        j.SelectRows({0});
        dialogs.expectInput("Name:", answer);
        j.NamenZuweisenClick();
        EXPECT_TRUE(dialogs.finished());
        EXPECT_TRUE(notices.isEmpty());
        EXPECT_TRUE(TAnrufer(install).NameOf("0621").isEmpty());
    }
}

TEST_F(OperationsTest, TwoProgramsNamingCallersAtOnceLoseNoName)
{
    // Two processes add 150 names each at the same time: number tag+i is named "tag i", e.g.
    // "1117" becomes "11 17". All 300 entries must be there afterwards.
    constexpr int perProgram = 150;
    const QStringList tags = {"11", "22"};
    std::vector<std::unique_ptr<QProcess>> programs;
    for (const QString& tag : tags) {
        programs.push_back(std::make_unique<QProcess>());
        programs.back()->start(QStringLiteral(STORE_ACTOR_PATH),
                               {"addnames", install, tag, QString::number(perProgram)});
    }
    for (auto& program : programs) {
        // Blocking waits are fine here, because no window needs serving.
        ASSERT_TRUE(program->waitForFinished(60000));
        EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program->exitCode(), 0);
    }
    TAnrufer anrufer(install);
    QStringList lost;
    for (const QString& tag : tags)
        for (int i = 0; i < perProgram; ++i)
            if (anrufer.NameOf(tag + QString::number(i)) != tag + ' ' + QString::number(i))
                lost << tag + QString::number(i);
    EXPECT_EQ(lost, QStringList());
    EXPECT_EQ(anrufer.Entries().size(), tags.size() * perProgram);
    // The lock leaves nothing beside the directory.
    EXPECT_EQ(QDir(QFileInfo(anrufer.FileName).path()).entryList(QDir::Files),
              QStringList({QFileInfo(anrufer.FileName).fileName()}));
}

TEST_F(OperationsTest, ANameWaitsForAStuckDirectoryWriterOnlyAFewSecondsAndSaysSo)
{
    const QString path = AddRecorded("Büro", 8, false, "", "0621445566");
    const QString directory = TAnrufer(install).FileName;
    // A second process holds the directory's lock exclusively for the whole test.
    HoldingProcess stuck([&] {
        static FileLock lock;
        return lock.tryLock(directory + ".lock", FileLock::Mode::Exclusive, FileLock::Create::Yes);
    });
    ASSERT_TRUE(stuck.holds());
    TfrmJournal& j = Open();
    j.SelectRows({0});
    dialogs.expectInput("Name:", "Oma Gertrud");
    dialogs.expectError("Das Anruferverzeichnis \"" + directory + "\" kann nicht geschrieben werden.");
    QElapsedTimer waited;
    waited.start();
    j.NamenZuweisenClick();
    // The naming must give up within 10000 ms by this timer, with the error shown.
    EXPECT_LT(waited.elapsed(), 10000);
    EXPECT_TRUE(dialogs.finished());
    EXPECT_TRUE(TAnrufer(install).Entries().isEmpty());
    TNachricht stored(install);
    ASSERT_TRUE(stored.Load(path));
    EXPECT_EQ(stored.Anrufer, "");
}

TEST_F(OperationsTest, ANameKeepsWhatAnotherJournalWroteToTheDirectoryDuringTheQuestion)
{
    {
        TAnrufer anrufer(install);
        ASSERT_TRUE(anrufer.Add("Tante", "0621445566"));
    }
    const QString path = AddRecorded("Büro", 8, false, "", "0621445566");
    TfrmJournal& j = Open();
    j.SelectRows({0});
    dialogs.expectInput("Name:", "Oma Gertrud");
    // While the question is open, another program adds Onkel; the write after Yes must keep that
    // entry.
    dialogs.expectAsk("bereits ein Name (Tante)", B::Yes).meanwhile([&] {
        EXPECT_EQ(runStoreActor({"addname", install, "Onkel", "0711"}), 0);
    });
    j.NamenZuweisenClick();
    EXPECT_TRUE(dialogs.finished());
    TAnrufer anrufer(install);
    EXPECT_EQ(anrufer.NameOf("0621445566"), "Oma Gertrud");
    EXPECT_EQ(anrufer.NameOf("0711"), "Onkel");
    TNachricht stored(install);
    ASSERT_TRUE(stored.Load(path));
    EXPECT_EQ(stored.Anrufer, "Oma Gertrud");
}

TEST_F(OperationsTest, AMessageWithoutNumberGetsNoName)
{
    AddRecorded("Büro", 8, false, "", "");
    TfrmJournal& j = Open();
    j.SelectRows({0});
    // A message without a number offers no naming.
    EXPECT_FALSE(j.CanAssignName());
}

TEST_F(OperationsTest, DeletingAGroupRemovesItUnlessAMessageWasKept)
{
    for (const B answer : {B::Yes, B::No}) {
        SCOPED_TRACE(answer == B::Yes ? "all deleted" : "new message kept");
        FreshInstall();
        // Alt holds a heard message and a new one. Answering No for the new one keeps it, so the
        // directory stays and an error is shown.
        AddRecorded("Alt", 8, false);
        AddRecorded("Alt", 9, true);
        AddRecorded("Bleibt", 9, true);
        TfrmJournal& j = Open();
        j.SelectNode("Alt");
        dialogs.expectAsk("Soll die Gruppe \"Alt\" mit allen", B::Yes);
        dialogs.expectAsk("wurde noch nicht abgehört", answer);
        if (answer == B::No) dialogs.expectError("Konnte die Gruppe \"Alt\" nicht komplett löschen");
        j.GruppeLoeschenClick();
        EXPECT_TRUE(dialogs.finished());
        EXPECT_EQ(QFileInfo::exists(install + "Nachrichten/Alt"), answer == B::No);
        EXPECT_TRUE(QFileInfo::exists(install + "Nachrichten/Bleibt"));
        // The notice for Alt goes out whichever answer was given.
        EXPECT_EQ(notices, QList<Notice>({{"Alt", Exchange::ServerAndJournals}}));
    }
}

TEST_F(OperationsTest, ADeletionActsOnTheMessagesChosenWhateverAReloadDoesMeanwhile)
{
    // Three heard messages, oldest first. While "wirklich löschen?" is open another program changes
    // the group and the server's notice reloads the list under the question.
    enum class Then { Nothing, NewRecording, RejectedCall }; // filed under the first free name
    struct Case {
        const char* name;
        int chosen;               // the row selected
        QList<int> goneMeanwhile; // messages the other program deletes
        Then then;
        QList<bool> kept; // per file name afterwards
    };
    // By hour, the rows are messages 0, 1 and 2. For example, in "the list gets shorter" row 2 is
    // chosen and messages 0 and 1 are deleted meanwhile, leaving one row. The deletion still
    // removes message 2, so nothing is kept.
    const QList<Case> cases = {
        {"a message before it goes", 1, {0}, Then::Nothing, {false, false, true}},
        {"the list gets shorter than the row number", 2, {0, 1}, Then::Nothing, {false, false, false}},
        {"the chosen message itself goes", 1, {1}, Then::Nothing, {true, false, true}},
        {"a new recording takes its name", 1, {1}, Then::NewRecording, {true, true, true}},
        {"a rejected call takes its name", 1, {1}, Then::RejectedCall, {true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshInstall();
        const QStringList paths = {AddRecorded("Büro", 8, false), AddRecorded("Büro", 9, false),
                                   AddRecorded("Büro", 10, false)};
        TfrmJournal& j = Open();
        ASSERT_EQ(j.list.row(c.chosen).msgFile(), paths[c.chosen]);
        j.SelectRows({c.chosen});
        dialogs.expectAsk("angewählte Nachrichten wirklich löschen?", B::Yes).meanwhile([&] {
            for (int gone : c.goneMeanwhile) EXPECT_EQ(runStoreActor({"delete", paths[gone]}), 0);
            const bool recorded = c.then == Then::NewRecording;
            if (c.then != Then::Nothing) {
                // The test asserts that the new call is filed under the chosen message's name; the
                // deletion must then leave it alone.
                EXPECT_EQ(AddMessage({"Büro", day.addSecs(12 * 3600), "", "0711", "4711", recorded, false, !recorded,
                                      recorded}),
                          paths[c.chosen]);
            }
            ASSERT_TRUE(reloadByNotice(j, "Büro"));
            // For example, with one message gone and one new call filed, the list has 3 − 1 + 1 =
            // 3 rows.
            EXPECT_EQ(j.list.count(), int(paths.size() - c.goneMeanwhile.size()) + (c.then != Then::Nothing ? 1 : 0));
        });
        j.LoeschenClick();
        EXPECT_TRUE(dialogs.finished());
        for (int i = 0; i < paths.size(); ++i) EXPECT_EQ(QFileInfo::exists(paths[i]), c.kept[i]) << i;
    }
}

TEST_F(OperationsTest, TheTreeMenuDeletesTheGroupItWasOpenedOnAndNoOther)
{
    // A right click makes the node under it current without a reload: the list still shows the
    // node shown before.
    for (const QString& shown : {Exchange::RootNodeText, QStringLiteral("Büro")}) {
        SCOPED_TRACE(shown.toStdString());
        FreshInstall();
        const QStringList buero = {AddRecorded("Büro", 8, false), AddRecorded("Büro", 9, false)};
        const QString privat = AddRecorded("Privat", 10, false);
        TfrmJournal& j = Open();
        j.SelectNode(shown);
        QTreeWidgetItem* item = j.tvMSNGruppen->findItems("Privat", Qt::MatchExactly | Qt::MatchRecursive).value(0);
        ASSERT_NE(item, nullptr);
        j.tvMSNGruppen->setCurrentItem(item);
        dialogs.expectAsk("Soll die Gruppe \"Privat\" mit allen", B::Yes);
        // The menu's first entry is chosen once it is up.
        QTimer::singleShot(0, &j, [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* menu = qobject_cast<QMenu*>(widget);
                if (!menu || !menu->isVisible()) continue;
                QAction* entry = menu->actions().value(0);
                menu->close();
                if (entry && entry->isEnabled()) entry->trigger();
            }
        });
        emit j.tvMSNGruppen->customContextMenuRequested(j.tvMSNGruppen->visualItemRect(item).center());
        EXPECT_TRUE(dialogs.finished());
        EXPECT_FALSE(QFileInfo::exists(privat));
        EXPECT_FALSE(QFileInfo::exists(install + "Nachrichten/Privat"));
        for (const QString& path : buero) EXPECT_TRUE(QFileInfo::exists(path));
        // Only Privat is deleted and noticed, whichever node the list showed.
        EXPECT_EQ(notices, QList<Notice>({{"Privat", Exchange::ServerAndJournals}}));
    }
}

TEST_F(OperationsTest, TheMemoWritesOnlyTheMemoWhateverHappenedToItsMessageMeanwhile)
{
    struct Case {
        const char* name;
        std::function<void(TfrmJournal& j, const QString& path)> meanwhile; // while the dialog is open
        QString error; // the box on "&Speichern"; empty: none, the memo is written and the dialog closes
        bool exists, neu;
        QString anrufer; // the message afterwards
    };
    // If another program changes the message's flags or caller, or the list reloads, the memo is
    // still written. A deleted message, a new call filed under the same name, or a directory where
    // the memo file belongs makes the save fail with a box.
    const QList<Case> cases = {
        {"heard by the server",
         [](TfrmJournal&, const QString& path) { EXPECT_EQ(runStoreActor({"heard", path}), 0); },
         "", true, false, "Jürgen"},
        {"named by another journal",
         [](TfrmJournal&, const QString& path) { EXPECT_EQ(runStoreActor({"name", path, "Jürgen Meier"}), 0); },
         "", true, true, "Jürgen Meier"},
        {"the list reloaded",
         [](TfrmJournal& j, const QString&) { EXPECT_TRUE(reloadByNotice(j, "Büro")); },
         "", true, true, "Jürgen"},
        {"deleted meanwhile",
         [](TfrmJournal&, const QString& path) { EXPECT_EQ(runStoreActor({"delete", path}), 0); },
         "Die Nachricht von Jürgen  (0711) ist nicht mehr vorhanden. Das Memo wurde nicht gespeichert.", false,
         false, ""},
        {"replaced by a new call under its name",
         [this](TfrmJournal&, const QString& path) {
             EXPECT_EQ(runStoreActor({"delete", path}), 0);
             EXPECT_EQ(AddRecorded("Büro", 12, true, "Neu"), path);
         },
         "Die Nachricht von Jürgen  (0711) ist nicht mehr vorhanden.", true, true, "Neu"},
        {"its memo file cannot be written",
         [](TfrmJournal&, const QString& path) { EXPECT_TRUE(QDir().mkpath(QString(path).replace(".MSG", ".TXT"))); },
         "Das Memo zur Nachricht von Jürgen  (0711) kann nicht gespeichert werden", true, true, "Jürgen"},
    };
    const QString text = QStringLiteral("Rückruf bis Freitag");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshInstall();
        const QString path = AddRecorded("Büro", 8, true, "Jürgen");
        const QString memoFile = QString(path).replace(".MSG", ".TXT");
        TfrmJournal& j = Open();
        j.SelectRows({0});
        j.MemoClick();
        TfrmMemo& memo = *j.frmMemo;
        memo.memo->setPlainText(text);
        // This runs while the dialog is open with typed text, before Speichern is clicked.
        c.meanwhile(j, path);
        if (!c.error.isEmpty()) dialogs.expectError(c.error);
        memo.btSpeichern->click();
        EXPECT_TRUE(dialogs.finished());
        // Never dropped silently: written, or told and still in the open dialog.
        EXPECT_EQ(memo.isVisible(), !c.error.isEmpty());
        EXPECT_EQ(memo.memo->toPlainText(), text);
        if (c.error.isEmpty()) {
            EXPECT_EQ(JournalOps::ReadMemo(memoFile), text);
        }
        TNachricht stored(install);
        // Load fails only in the case where the message was deleted.
        ASSERT_EQ(stored.Load(path), c.exists);
        if (c.exists) {
            EXPECT_EQ(stored.Neu, c.neu);
            EXPECT_EQ(stored.Anrufer, c.anrufer);
            EXPECT_EQ(stored.HasMemo, c.error.isEmpty());
        } else {
            // A deleted message gets no memo file either.
            EXPECT_FALSE(QFileInfo::exists(memoFile));
        }
        // An error leaves the dialog open, so it is closed here for the next case.
        memo.reject();
    }
}

TEST_F(OperationsTest, MarkMemoAndNameLeaveAMessageARunningCallRecordsToIt)
{
    // Both messages share the number 0621, and the first one's recording is held by a running
    // call.
    const QString running = AddRecorded("Büro", 8, true, "", "0621");
    const QString other = AddRecorded("Büro", 9, true, "", "0621");
    const auto call = RunningCall(running);
    ASSERT_TRUE(call->holds());
    TfrmJournal& j = Open();

    SelectAll();
    // Marking both as heard changes only the other message and reports the held one.
    dialogs.expectInfo("1 Nachrichten werden gerade aufgenommen und wurden nicht geändert.");
    j.MarkClick(false);

    j.SelectRows({RowOf(running)});
    j.MemoClick();
    j.frmMemo->memo->setPlainText("Rückruf");
    // Saving and deleting the memo each fail with an error and leave the dialog open with its
    // text.
    dialogs.expectError("Die Nachricht von 0621 wird gerade aufgenommen").expectError("wird gerade aufgenommen");
    j.frmMemo->btSpeichern->click();
    EXPECT_TRUE(j.frmMemo->isVisible());
    j.frmMemo->btLoeschen->click();
    EXPECT_TRUE(j.frmMemo->isVisible());
    EXPECT_EQ(j.frmMemo->memo->toPlainText(), "Rückruf");
    j.frmMemo->reject();

    j.SelectRows({RowOf(other)});
    dialogs.expectInput("Name:", "Oma");
    // Naming the shared number changes the other message but not the held one, which keeps an
    // empty caller.
    j.NamenZuweisenClick();
    EXPECT_TRUE(dialogs.finished());

    call->kill();
    TNachricht stored(install);
    ASSERT_TRUE(stored.Load(running));
    EXPECT_TRUE(stored.Neu);
    EXPECT_EQ(stored.Anrufer, "");
    EXPECT_FALSE(stored.HasMemo);
    ASSERT_TRUE(stored.Load(other));
    EXPECT_FALSE(stored.Neu);
    EXPECT_EQ(stored.Anrufer, "Oma");
}

TEST_F(OperationsTest, ATypedMemoIsNotReplacedUnaskedByTheNextOneOpened)
{
    struct Case {
        const char* name;
        int next;                // the row whose memo is opened while the first has typed text
        std::optional<B> answer; // to the question whether to drop the typed text
        QString shown;           // the caller the dialog shows afterwards
        bool kept;               // the typed text still there
    };
    // Reopening for the same message asks nothing. For another message, No stays on Anna with the
    // text, and Yes switches to Bert and drops the text.
    const QList<Case> cases = {
        {"the same message again", 0, std::nullopt, "Anna  (0711)", true},
        {"another message, the text kept", 1, B::No, "Anna  (0711)", true},
        {"another message, the text dropped", 1, B::Yes, "Bert  (0711)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshInstall();
        AddRecorded("Büro", 8, false, "Anna");
        AddRecorded("Büro", 9, false, "Bert");
        TfrmJournal& j = Open();
        // frmMemo exists before the first MemoClick, and the same dialog serves every message.
        TfrmMemo& memo = *j.frmMemo;
        j.SelectRows({0});
        j.MemoClick();
        memo.memo->insertPlainText("Rückruf");
        j.SelectRows({c.next});
        if (c.answer) dialogs.expectAsk("Das Memo zur Nachricht von Anna  (0711) ist nicht gespeichert", *c.answer);
        j.MemoClick();
        EXPECT_TRUE(dialogs.finished());
        EXPECT_TRUE(memo.isVisible());
        EXPECT_EQ(memo.edAnrufer->text(), c.shown);
        EXPECT_EQ(memo.memo->toPlainText() == "Rückruf", c.kept);
        memo.reject();
    }
}

} // namespace
