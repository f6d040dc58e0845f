// The journal window over a store of messages in two groups: columns, images, counts, groups, sort
// order across a restart, reloads, and the notices of server, journals and a second start.
#include "JournalFixture.h"

#include "journal/jrnview.h"
#include "platform/Registry.h"
#include "ui/SortListView.h"
#include "support/WaitUntil.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <functional>

namespace {

// Every sample date falls on this day. A message at exactly midnight shows its date alone, as the
// fifth case below expects.
const QDateTime day(QDate(2026, 12, 5), QTime(0, 0));

// This is an offset from midnight in seconds. For example, at(9, 5, 7) adds 9·3600 + 5·60 + 7 =
// 32707 s, which shows as 09:05:07.
QDateTime at(int hour, int minute, int second = 0)
{
    return day.addSecs(hour * 3600 + minute * 60 + second);
}

class JournalTest : public JournalFixture {};

// There is one message per image: recorded, rejected and taken calls, each with and without a
// memo, new or heard, plus blank and missing caller names.
TEST_F(JournalTest, ListsEveryMessageWithItsTextsAndImage)
{
    struct Case {
        SampleMessage sample;
        QString datum, anrufer, leitung;
        int image;
    };
    // The sample fields are, in order: group, date, caller, number, MSN, recorded, taken,
    // rejected, new, memo; then come the expected date, caller and line texts and the image. A
    // caller of blanks, or no caller, shows the number alone; with no number either, the text is
    // "<unbekannt>".
    const QList<Case> cases = {
        {{"Büro", at(9, 5, 7), "Jürgen Müller", "0711123", "4711", true, false, false, true, false},
         "05.12.2026 09:05:07", "Jürgen Müller (0711123)", "Büro (4711)", JournalImage::Neu},
        {{"Büro", at(10, 0), "", "0711999", "4711", true, false, false, true, true},
         "05.12.2026 10:00:00", "0711999", "Büro (4711)", JournalImage::NeuMemo},
        {{"Büro", at(11, 0), "Anna", "", "4711", true, false, false, false, false},
         "05.12.2026 11:00:00", "Anna", "Büro (4711)", JournalImage::Aufgenommen},
        {{"Büro", at(12, 0), "", "", "4711", true, false, false, false, true},
         "05.12.2026 12:00:00", "<unbekannt>", "Büro (4711)", JournalImage::AufgenommenMemo},
        {{"Privat", day, "  ", "030555", "4712", false, false, true, false, false},
         "05.12.2026", "030555", "Privat (4712)", JournalImage::Abgelehnt},
        {{"Privat", at(13, 0), "", "030556", "4712", false, false, true, false, true},
         "05.12.2026 13:00:00", "030556", "Privat (4712)", JournalImage::AbgelehntMemo},
        {{"Privat", at(14, 0), "", "030557", "?", false, true, false, false, false},
         "05.12.2026 14:00:00", "030557", "Privat (?)", JournalImage::Entgegengenommen},
        {{"Privat", at(15, 0), "", "030558", "4712", false, true, false, false, true},
         "05.12.2026 15:00:00", "030558", "Privat (4712)", JournalImage::EntgegengenommenMemo},
        {{"Privat", at(16, 0), "", "030559", "4712", false, false, false, false, true},
         "05.12.2026 16:00:00", "030559", "Privat (4712)", JournalImage::Memo},
        {{"Privat", at(17, 0), "", "030560", "4712", false, false, false, false, false},
         "05.12.2026 17:00:00", "030560", "Privat (4712)", JournalImage::None},
    };
    QStringList paths;
    for (const Case& c : cases) paths << AddMessage(c.sample);

    TfrmJournal& j = OpenJournal();
    EXPECT_EQ(j.windowTitle(), "Brelo Rufbuch");
    EXPECT_EQ(j.GroupNodes(), QStringList({"Büro", "Privat"}));
    EXPECT_TRUE(j.RootSelected());
    ASSERT_EQ(j.list.count(), cases.size());
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].datum.toStdString());
        // Rows are looked up by message file rather than by position, so the cases do not depend
        // on the list's sort order.
        const int row = RowOf(paths[i]);
        ASSERT_GE(row, 0);
        const TJournalRow& r = j.list.row(row);
        EXPECT_EQ(j.list.Text(r, ColStatus), "");
        EXPECT_EQ(j.list.Text(r, ColDatum), cases[i].datum);
        EXPECT_EQ(j.list.Text(r, ColDauer), "00:00:42");
        EXPECT_EQ(j.list.Text(r, ColAnrufer), cases[i].anrufer);
        EXPECT_EQ(j.list.Text(r, ColLeitung), cases[i].leitung);
        EXPECT_EQ(r.msgFile(), paths[i]);
        EXPECT_EQ(r.image, cases[i].image);
        EXPECT_FALSE(r.playing);
        // What the view shows is the row: its four texts, and an icon exactly where there is an image.
        for (int c = 1; c < ShownColumns; ++c)
            EXPECT_EQ(j.model->index(row, c).data().toString(), j.list.Text(r, c));
        EXPECT_EQ(j.model->index(row, 0).data(Qt::DecorationRole).isValid(),
                  cases[i].image != JournalImage::None);
    }
    // Only the first two samples are new, out of ten in all.
    EXPECT_EQ(j.StatusText(), "2 von 10 Nachrichten neu");
    const QStringList titles = {"Status", "Datum / Uhrzeit", "Dauer", "Anrufer", "auf Leitung"};
    const QList<int> widths = {60, 120, 70, 150, 150};
    // The scale comes from the date column. If that column is 180 wide, the scale is 1.5, and the
    // status column must then be 90 ± 1.
    const double scale = double(j.lvJournal->columnWidth(ColDatum)) / widths[ColDatum];
    EXPECT_GE(scale, 1.0);
    for (int c = 0; c < ShownColumns; ++c) {
        EXPECT_EQ(j.model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);
        // The classic widths in their proportions, and wide enough for a date and time.
        EXPECT_NEAR(j.lvJournal->columnWidth(c), widths[c] * scale, 1.0) << c;
    }
    EXPECT_GT(j.lvJournal->columnWidth(ColDatum),
              j.lvJournal->fontMetrics().horizontalAdvance("05.12.2026 09:05:07"));
}

// Starting from the root, the first click selects the first group, and a click on the last group
// wraps round. The status counts only the selected group, e.g. Büro has one new message of two.
TEST_F(JournalTest, NextGroupWalksTheGroupsAndWrapsToTheFirst)
{
    AddMessage({"Büro", at(9, 0), "", "1", "4711", true, false, false, true});
    AddMessage({"Büro", at(9, 1), "", "2", "4711", true});
    AddMessage({"Privat", at(9, 2), "", "3", "4712", true, false, false, true});
    TfrmJournal& j = OpenJournal();
    EXPECT_EQ(j.StatusText(), "2 von 3 Nachrichten neu");

    struct Step {
        const char* selected;
        int rows;
        const char* status;
    };
    const Step steps[] = {{"Büro", 2, "1 von 2 Nachrichten neu"},
                          {"Privat", 1, "1 von 1 Nachrichten neu"},
                          {"Büro", 2, "1 von 2 Nachrichten neu"}};
    for (const Step& step : steps) {
        j.NaechsteGruppeClick();
        EXPECT_EQ(j.SelectedNodeText(), step.selected);
        EXPECT_EQ(j.list.count(), step.rows);
        EXPECT_EQ(j.StatusText(), step.status);
        EXPECT_TRUE(j.actNaechsteGruppe->isChecked());
    }
    // Back to all groups: the root is selected and all three messages are listed.
    j.AlleGruppenClick();
    EXPECT_TRUE(j.RootSelected());
    EXPECT_TRUE(j.actAlleGruppen->isChecked());
    EXPECT_EQ(j.list.count(), 3);
}

TEST_F(JournalTest, GroupNodesCarryTheMemoImageAndTheListMenuKeepsItsOrder)
{
    AddMessage({"Büro", at(9, 0), "", "1", "4711", true});
    TfrmJournal& j = OpenJournal();
    // Icons are compared as 16×16 images, since the icons themselves cannot be compared for
    // equality.
    const QImage groupImage = JournalIcon(JournalImage::Memo).pixmap(16, 16).toImage();
    QTreeWidgetItem* root = j.tvMSNGruppen->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->icon(0).pixmap(16, 16).toImage(), groupImage);

    j.SelectRows({0});
    QStringList entries;
    // The zero timer runs from the event loop while the menu is up; it reads the menu's entries
    // and closes it. If no popup is showing, the entries stay empty and the comparison below
    // fails.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (const QAction* action : menu->actions()) entries << action->text();
        menu->close();
    });
    emit j.lvJournal->customContextMenuRequested(QPoint(4, 4));
    EXPECT_EQ(entries, QStringList({"&Abspielen", "&Memo anzeigen", "als neu markieren", "als abgehört markieren",
                                    "&Löschen", "&Exportieren", "Teilnehmer&namen zuweisen"}));
}

// With an empty store there are no group nodes, the next-group action stays on the root, and both
// counts are zero.
TEST_F(JournalTest, WithoutGroupsOnlyTheRootStays)
{
    TfrmJournal& j = OpenJournal();
    EXPECT_TRUE(j.GroupNodes().isEmpty());
    j.NaechsteGruppeClick();
    EXPECT_TRUE(j.RootSelected());
    EXPECT_EQ(j.StatusText(), "0 von 0 Nachrichten neu");
}

TEST_F(JournalTest, SortOrderAndSelectedGroupComeBackAfterARestart)
{
    const QStringList names = {"Bert", "Anna", "Carl", "Dora"};
    // The four Büro messages fall at 9:00 to 9:03 in the order Bert, Anna, Carl, Dora. Emil is in
    // Privat and is not listed once Büro is selected.
    for (int i = 0; i < names.size(); ++i) AddMessage({"Büro", at(9, i), names[i], "1", "4711", true});
    AddMessage({"Privat", at(8, 0), "Emil", "2", "4712", true});

    TfrmJournal& j = OpenJournal();
    j.SelectNode("Büro");
    QHeaderView* header = j.lvJournal->header();
    emit header->sectionClicked(ColAnrufer); // first click: descending
    EXPECT_EQ(Column(3), QStringList({"Dora (1)", "Carl (1)", "Bert (1)", "Anna (1)"}));
    emit header->sectionClicked(ColAnrufer); // second: ascending
    EXPECT_EQ(Column(3), QStringList({"Anna (1)", "Bert (1)", "Carl (1)", "Dora (1)"}));
    emit header->sectionClicked(ColDatum); // another column starts descending again
    // By date, Bert is 9:00, Anna 9:01, Carl 9:02 and Dora 9:03, so descending order gives Dora,
    // Carl, Anna, Bert.
    EXPECT_EQ(Column(3), QStringList({"Dora (1)", "Carl (1)", "Anna (1)", "Bert (1)"}));
    CloseJournal();

    // The new window reads back the group, column and direction that the closed one saved.
    TfrmJournal& again = OpenJournal();
    EXPECT_EQ(again.SelectedNodeText(), "Büro");
    EXPECT_EQ(again.lvJournal->SortColumn(), ColDatum);
    EXPECT_TRUE(again.lvJournal->SortDescending());
    EXPECT_EQ(Column(3), QStringList({"Dora (1)", "Carl (1)", "Anna (1)", "Bert (1)"}));
}

TEST_F(JournalTest, TheLayoutComesBackAfterARestart)
{
    AddMessage({"Büro", at(9, 0), "", "1", "4711", true});
    AddMessage({"Privat", at(9, 1), "", "2", "4712", true});
    TfrmJournal& j = OpenJournal();
    j.SelectNode("Privat");
    // The tree's share of the splitter is what is saved as "MSNGruppen.Width" when the window
    // closes.
    j.splitter->setSizes({230, 670});
    j.tbPosition->toggleViewAction()->trigger(); // "Ansicht", "Symbolleisten", "Position"
    ASSERT_TRUE(j.tbPosition->isHidden());
    CloseJournal();

    // The settings are read from the current user's registry file, after the window has written
    // them on close.
    const RegistryTree saved = RegistryFile::currentUser().read();
    const QString key = "Software\\Brelo\\Zerizevizudirazo\\OutFit\\frmJournal";
    EXPECT_EQ(saved.readString(key, "SelectedMSN"), "Privat");
    EXPECT_EQ(saved.readString(key, "MSNGruppen.Width"), "230");
    EXPECT_TRUE(saved.keyExists(key + "\\Toolbars"));

    TfrmJournal& again = OpenJournal();
    EXPECT_EQ(again.SelectedNodeText(), "Privat");
    EXPECT_EQ(again.list.count(), 1);
    EXPECT_EQ(again.splitter->sizes().value(0), 230);
    EXPECT_TRUE(again.tbPosition->isHidden());
    EXPECT_FALSE(again.tbPosition->toggleViewAction()->isChecked());
    EXPECT_FALSE(again.tbAnhoeren->isHidden());
}

TEST_F(JournalTest, StatusColumnSortsByImage)
{
    AddMessage({"Büro", at(9, 0), "a", "1", "4711", true, false, false, true});  // 9
    AddMessage({"Büro", at(9, 1), "b", "1", "4711", false, false, true, false}); // 3
    AddMessage({"Büro", at(9, 2), "c", "1", "4711", true});                      // 7
    TfrmJournal& j = OpenJournal();
    emit j.lvJournal->header()->sectionClicked(ColStatus);
    emit j.lvJournal->header()->sectionClicked(ColStatus);
    // Two clicks give ascending order by the image values noted beside the messages: 3, 7, 9.
    EXPECT_EQ(Images(), QList<int>({JournalImage::Abgelehnt, JournalImage::Aufgenommen, JournalImage::Neu}));
}

TEST_F(JournalTest, AReloadKeepsTheTopRowAndDropsVanishedMessages)
{
    QStringList paths;
    // These are 120 messages, one per minute from midnight, with numbers 1000 to 1119; that is
    // enough rows for row 40 to be the top one.
    for (int i = 0; i < 120; ++i)
        paths << AddMessage({"Büro", at(0, i), "", QString::number(1000 + i), "4711", true});
    TfrmJournal& j = OpenJournal();
    emit j.lvJournal->header()->sectionClicked(ColDatum);
    emit j.lvJournal->header()->sectionClicked(ColDatum); // ascending: row i is message i
    j.lvJournal->ScrollToTop(40);
    ASSERT_EQ(j.lvJournal->TopRow(), 40);
    const QString topText = Column(3).value(40);

    // A reload with nothing changed keeps row 40 at the top, and that row still shows the same
    // message.
    j.Reload();
    EXPECT_EQ(j.lvJournal->TopRow(), 40);
    EXPECT_EQ(Column(3).value(j.lvJournal->TopRow()), topText);

    // Another program deletes a message: its row goes at the next reload.
    ASSERT_TRUE(QFile::remove(paths[10]));
    j.Reload();
    EXPECT_EQ(j.list.count(), 119);
    EXPECT_EQ(RowOf(paths[10]), -1);
    // None of these messages is new, so the status counts 0 new of the remaining 119.
    EXPECT_EQ(j.StatusText(), "0 von 119 Nachrichten neu");
}

TEST_F(JournalTest, ActualizeFromTheServerReloadsOnlyTheGroupShown)
{
    AddMessage({"Büro", at(9, 0), "", "1", "4711", true});
    AddMessage({"Privat", at(9, 1), "", "2", "4712", true});
    TfrmJournal& j = OpenJournal();
    j.SelectNode("Büro");
    ASSERT_EQ(j.list.count(), 1);

    AddMessage({"Büro", at(10, 0), "", "3", "4711", true, false, false, true});
    // The notice comes from a separate process, as the server's would.
    ASSERT_EQ(sendNotice("Actualize", "Privat"), 0);
    // This lets an arrived notice be handled before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(j.list.count(), 1); // a notice for another group leaves the list alone

    ASSERT_EQ(sendNotice("Actualize", "Büro"), 0);
    EXPECT_TRUE(waitUntil([&] { return j.list.count() == 2; }));
    // The Büro notice brings in the new message, which is the one new message of two.
    EXPECT_EQ(j.StatusText(), "1 von 2 Nachrichten neu");

    // Showing all groups, every group's notice reloads.
    j.AlleGruppenClick();
    AddMessage({"Privat", at(11, 0), "", "4", "4712", true});
    ASSERT_EQ(sendNotice("Actualize", "Privat"), 0);
    EXPECT_TRUE(waitUntil([&] { return j.list.count() == 4; }));
}

// A Foreground notice for a group that is not shown leaves the window minimised; one for the shown
// group restores it.
TEST_F(JournalTest, ForegroundRestoresAMinimisedJournalShowingTheGroup)
{
    AddMessage({"Büro", at(9, 0), "", "1", "4711", true});
    TfrmJournal& j = OpenJournal();
    j.SelectNode("Büro");
    j.showMinimized();
    ASSERT_TRUE(j.isMinimized());
    ASSERT_EQ(sendNotice("Foreground", "Privat"), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(j.isMinimized());
    ASSERT_EQ(sendNotice("Foreground", "Büro"), 0);
    EXPECT_TRUE(waitUntil([&] { return !j.isMinimized(); }));
}

TEST_F(JournalTest, ASecondStartRefreshesTheFirstAndEnds)
{
    AddMessage({"Büro", at(9, 0), "", "1", "4711", true});
    TfrmJournal& j = OpenJournal();
    ASSERT_EQ(j.list.count(), 1);
    j.showMinimized();
    AddMessage({"Büro", at(10, 0), "", "2", "4711", true});

    QProcess second;
    // This is a second start of the journal program in its own process, while this window is
    // minimised and a new message waits in the store.
    second.start(QStringLiteral(RUFBUCH_PATH), {});
    ASSERT_TRUE(second.waitForStarted());
    // This timeout is longer than runProgram's, because the second start must reach this window
    // before it ends.
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The first window must reload to two rows and come out of its minimised state.
    EXPECT_TRUE(waitUntil([&] { return j.list.count() == 2; }));
    EXPECT_FALSE(j.isMinimized());
}

} // namespace

namespace {

TEST_F(JournalTest, AMessageFileThatCannotBeReadIsListedAsItselfAndNothingElse)
{
    struct Case {
        const char* name;
        std::function<bool(const QString& path)> make; // puts the unreadable ".MSG" at path
    };
    const QList<Case> cases = {
        {"larger than any message file",
         [](const QString& path) {
             QFile file(path);
             // This file is (1 << 20) + 1 = 1048577 bytes long. The second case puts a directory
             // at the message's path instead.
             return file.open(QIODevice::WriteOnly) && file.write(QByteArray((1 << 20) + 1, 'x')) > 0;
         }},
        {"a folder", [](const QString& path) { return QDir().mkpath(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloseJournal();
        // Each case gets a fresh store; the window over the previous one is closed first.
        JournalFixture::SetUp();
        // Messages on both sides of it, in any listing order: one new, one heard.
        const QString first = AddMessage({"Büro", at(9, 0), "Anna", "1", "4711", true, false, false, true});
        const QString last = AddMessage({"Büro", at(11, 0), "Bert", "2", "4711", true});
        const QString unreadable = install + "Nachrichten/Büro/AB2612055.MSG";
        ASSERT_TRUE(c.make(unreadable));

        TfrmJournal& j = OpenJournal();
        QStringList paths;
        for (const TJournalRow& row : j.list.rows()) paths << row.msgFile();
        // Sorted, so the comparison does not depend on the order of the list.
        paths.sort();
        EXPECT_EQ(paths, QStringList({first, last, unreadable}));
        const int row = RowOf(unreadable);
        ASSERT_GE(row, 0);
        EXPECT_EQ(j.list.Text(row, ColAnrufer), "<nicht lesbar>");
        EXPECT_EQ(j.list.Text(row, ColDatum), "");
        EXPECT_EQ(j.list.row(row).image, JournalImage::None);
        // The unreadable entry counts towards the total but not as new, giving 1 of 3.
        EXPECT_EQ(j.StatusText(), "1 von 3 Nachrichten neu");

        // Marking and deleting it touch no other message.
        j.SelectRows({row});
        // The entry is marked new and then deleted; the checks below show that the two readable
        // messages kept their flag and their caller.
        j.MarkClick(true);
        dialogs.expectAsk("wirklich löschen", Dialogs::Button::Yes);
        j.LoeschenClick();
        EXPECT_TRUE(dialogs.finished());
        TNachricht stored(install);
        ASSERT_TRUE(stored.Load(first));
        EXPECT_TRUE(stored.Neu);
        ASSERT_TRUE(stored.Load(last));
        EXPECT_FALSE(stored.Neu);
        EXPECT_EQ(stored.Anrufer, "Bert");
    }
}

TEST_F(JournalTest, AMessageDeletedWhileItsGroupIsReadGetsNoRowAndAnUnreadableOneStays)
{
    const QStringList paths = {AddMessage({"Büro", at(9, 0), "Anna", "1", "4711", true}),
                               AddMessage({"Büro", at(10, 0), "Bert", "2", "4711", true}),
                               AddMessage({"Büro", at(11, 0), "Cora", "3", "4711", true})};
    const QString unreadable = install + "Nachrichten/Büro/AB2612055.MSG";
    ASSERT_TRUE(QDir().mkpath(unreadable));
    // Another program deletes every message but the first one read, after the listing.
    TNachricht msg(install);
    TJournalList list;
    QString kept;
    // ListGroup calls this back while it lists. The first time a readable row has been added, the
    // callback removes every other readable message, so those must get no row, while the
    // unreadable directory must still be listed.
    list.ListGroup(msg, "Büro", [&] {
        // The empty kept value makes the removal happen only once.
        if (kept.isEmpty() && list.count() > 0 && !list.rows().last().unreadable) {
            kept = list.rows().last().msgFile();
            for (const QString& path : paths)
                if (path != kept) QFile::remove(path);
        }
        // Returning true each time lets the listing carry on.
        return true;
    });
    QStringList listed;
    for (const TJournalRow& row : list.rows()) listed << row.msgFile();
    listed.sort();
    ASSERT_FALSE(kept.isEmpty());
    QStringList expected = {kept, unreadable};
    expected.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(list.row(list.IndexOf(unreadable)).unreadable);
}

// The selection and the current row must follow their messages through four re-sorts: by caller
// twice, then by status, then by date.
TEST_F(JournalTest, SortingKeepsTheSelectionOnItsMessages)
{
    const QStringList names = {"Bert", "Anna", "Dora", "Carl"};
    QStringList paths;
    for (int i = 0; i < names.size(); ++i) paths << AddMessage({"Büro", at(9, i), names[i], "1", "4711", true});
    TfrmJournal& j = OpenJournal();
    QHeaderView* header = j.lvJournal->header();
    emit header->sectionClicked(ColDatum);
    emit header->sectionClicked(ColDatum); // oldest first: row i is message i
    // The current row 2 (Dora) lies outside the selection of rows 0 and 1 (Bert, Anna), so the
    // test checks the two separately.
    j.lvJournal->setCurrentIndex(j.model->index(2, 0));
    j.SelectRows({0, 1});
    const QStringList chosen = {paths[0], paths[1]};
    for (const int column : {ColAnrufer, ColAnrufer, ColStatus, ColDatum}) {
        emit header->sectionClicked(column);
        QStringList selected;
        for (int row : j.SelectedRows()) selected << j.list.row(row).msgFile();
        selected.sort();
        EXPECT_EQ(selected, chosen) << column;
        EXPECT_EQ(j.list.row(j.lvJournal->currentIndex().row()).msgFile(), paths[2]) << column;
    }
}

} // namespace
