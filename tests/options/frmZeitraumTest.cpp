/*
 * Tests for the period dialog, in which each column of a week grid is a day and each row a time
 * slot, and an edit field holds the same period as text. The fixture shows the dialog, and its
 * helpers drive it the way a user would: `drag` presses on one cell and releases on another, and
 * `type` replaces the text. `paintedDay` reads the cell colours back as a string, and `rows`
 * builds the string a test expects. The tests check that the grid and the text keep each other in
 * step, that OK is enabled only for a valid period, and that `Execute` stores the text only when
 * OK is pressed.
 */
#include "options/frmZeitraum.h"

#include "OptionsTestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Days count from 1, so day `d` is column `d - 1` of the grid.
enum Day { Mo = 1, Di, Mi, Do, Fr, Sa, So };

class PeriodDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // All rows on screen, as the user gets them with "verkleinern".
        QTest::mouseClick(dialog.btKleiner, Qt::LeftButton);
    }

    QPoint cellCenter(int day, int row) const
    {
        // `visualItemRect` gives viewport coordinates, which is why `drag` sends its mouse events
        // to the viewport and not to the table.
        return dialog.sgWoche->visualItemRect(dialog.sgWoche->item(row, day - 1)).center();
    }

    // Press on one cell, release on another.
    void drag(int fromDay, int fromRow, int toDay, int toRow)
    {
        // Brings the starting cell into view, so that the press lands on it rather than on a cell
        // scrolled out of sight.
        dialog.sgWoche->scrollToItem(dialog.sgWoche->item(fromRow, fromDay - 1));
        QWidget* viewport = dialog.sgWoche->viewport();
        QTest::mousePress(viewport, Qt::LeftButton, {}, cellCenter(fromDay, fromRow));
        QTest::mouseMove(viewport, cellCenter(toDay, toRow));
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, cellCenter(toDay, toRow));
    }

    void type(const QString& text)
    {
        // Selecting everything first makes the typed text replace the old period. An empty text is
        // typed as Delete instead, because typing nothing would leave the selection in place.
        dialog.edZeitraum->selectAll();
        if (text.isEmpty())
            QTest::keyClick(dialog.edZeitraum, Qt::Key_Delete);
        else
            QTest::keyClicks(dialog.edZeitraum, text);
    }

    // The painted cells, one string per day: 'x' marked (blue), '.' not.
    QString paintedDay(int day) const
    {
        QString cells;
        for (int row = 0; row < dialog.sgWoche->rowCount(); ++row)
            cells += dialog.sgWoche->item(row, day - 1)->background().color() == Qt::blue ? 'x' : '.';
        return cells;
    }

    TfrmZeitraum dialog;
};

// Gives `count` dots with rows `from` to `to` set to 'x'. When `from > to`, as in `rows(24, 1,
// 0)`, nothing is marked.
QString rows(int count, int from, int to)
{
    QString cells(count, '.');
    for (int row = from; row <= to; ++row) cells[row] = 'x';
    return cells;
}

} // namespace

TEST_F(PeriodDialog, DraggingOverTheGridWritesThePeriod)
{
    EXPECT_EQ(dialog.windowTitle(), "Zeitraum eingeben");
    EXPECT_FALSE(dialog.btOK->isEnabled()); // nothing marked is no period

    // With the one-hour rows, rows 8 to 16 cover 08:00 up to the end of row 16, which is 17:00.
    drag(Mo, 8, Fr, 16);
    EXPECT_EQ(dialog.text(), "Mo-Fr 08:00-17:00");
    EXPECT_TRUE(dialog.btOK->isEnabled());
    for (int day : {Mo, Mi, Fr}) EXPECT_EQ(paintedDay(day), rows(24, 8, 16)) << day;
    EXPECT_EQ(paintedDay(Sa), rows(24, 1, 0));

    // A drag that starts on a marked cell unmarks.
    drag(Mi, 12, Mi, 12);
    // Clicking Mi row 12 removes 12:00-13:00. That splits Mi into two items, while the days around
    // it stay merged.
    EXPECT_EQ(dialog.text(), "Mo-Di 08:00-17:00,Mi 08:00-12:00,Mi 13:00-17:00,Do-Fr 08:00-17:00");

    // Dragged upwards and leftwards, the rectangle is the same; a run to the last row ends at 23:59.
    drag(So, 23, Sa, 22);
    EXPECT_EQ(dialog.text(),
              "Mo-Di 08:00-17:00,Mi 08:00-12:00,Mi 13:00-17:00,Do-Fr 08:00-17:00,Sa-So 22:00-23:59");

    // Unmarking everything leaves no valid period.
    drag(Mo, 0, So, 23);
    // The first drag starts on an unmarked cell, so it marks the whole grid. The second starts on
    // a marked cell, so it unmarks everything.
    drag(Mo, 0, So, 23);
    EXPECT_EQ(dialog.text(), "");
    EXPECT_FALSE(dialog.btOK->isEnabled());
}

TEST_F(PeriodDialog, TypingAPeriodMarksTheGrid)
{
    type("Sa-So 10:00-12:00,Di 00:00-01:00");
    EXPECT_TRUE(dialog.btOK->isEnabled());
    EXPECT_EQ(paintedDay(Sa), rows(24, 10, 11));
    EXPECT_EQ(paintedDay(So), rows(24, 10, 11));
    EXPECT_EQ(paintedDay(Di), rows(24, 0, 0));
    EXPECT_EQ(paintedDay(Mo), rows(24, 1, 0));
    // The typed text stays as typed until the grid is used.
    EXPECT_EQ(dialog.text(), "Sa-So 10:00-12:00,Di 00:00-01:00");
}

TEST_F(PeriodDialog, InvalidTextClearsTheGridAndDisablesOk)
{
    const char* invalid[] = {"Fr-Mo 08:00-17:00", "Mo 18:00-08:00", "Mo 8:00-12:00", "mo 08:00-12:00",
                             "Mo 08:00-12:00,Xx 01:00-02:00", "Mo08:00-12:00", ""};
    for (const char* text : invalid) {
        // Each invalid text replaces a valid period, so the grid is marked and OK enabled
        // beforehand. The checks below therefore prove that the invalid text itself cleared them.
        type("Mo-Fr 08:00-17:00");
        ASSERT_TRUE(dialog.btOK->isEnabled());
        type(QString::fromUtf8(text));
        EXPECT_FALSE(dialog.btOK->isEnabled()) << text;
        for (int day = Mo; day <= So; ++day) EXPECT_EQ(paintedDay(day), rows(24, 1, 0)) << text;
    }
}

TEST_F(PeriodDialog, EachSlotSizeBuildsItsRowsAndMarksFromTheText)
{
    const struct {
        const char* name;
        int rows;
        const char* secondLabel;
        int firstMarked; // rows of "Mo 08:15-08:45"
        int lastMarked;
        int dragFrom; // a drag over Di in this grid ...
        int dragTo;
        const char* dragged; // ... adds this item
    } cases[] = {
        {"1 Std", 24, "01:00", 1, 0, 8, 8, "Di 08:00-09:00"},
        {"30 min", 48, "00:30", 17, 17, 17, 18, "Di 08:30-09:30"},
        {"15 min", 96, "00:15", 33, 34, 33, 35, "Di 08:15-09:00"},
        {"5 min", 288, "00:05", 99, 104, 99, 101, "Di 08:15-08:30"},
    };
    for (const auto& c : cases) {
        type("Mo 08:15-08:45");
        // Switching the slot size rebuilds the rows and marks them again from the current text.
        dialog.cbEinteilung->setCurrentIndex(dialog.cbEinteilung->findText(QString::fromUtf8(c.name)));
        ASSERT_EQ(dialog.sgWoche->rowCount(), c.rows) << c.name;
        EXPECT_EQ(dialog.sgWoche->verticalHeaderItem(0)->text(), "00:00");
        EXPECT_EQ(dialog.sgWoche->verticalHeaderItem(1)->text(), c.secondLabel) << c.name;
        // For example, at 5 minutes per row, 08:15 is row 8·12+3 = 99 and the last slot before
        // 08:45 is row 104. At one hour no whole row fits, so `rows(24, 1, 0)` expects none.
        EXPECT_EQ(paintedDay(Mo), rows(c.rows, c.firstMarked, c.lastMarked)) << c.name;
        EXPECT_EQ(dialog.text(), "Mo 08:15-08:45") << c.name;

        drag(Di, c.dragFrom, Di, c.dragTo);
        // The text is rebuilt from the grid, so the Monday keeps only what this grid can show.
        const QString monday = c.firstMarked <= c.lastMarked
                                   ? dialog.grid().rowLabel(c.firstMarked) + '-' + dialog.grid().rowLabel(c.lastMarked + 1)
                                   : QString();
        const QString expected = (monday.isEmpty() ? QString() : "Mo " + monday + ',') + QString::fromUtf8(c.dragged);
        EXPECT_EQ(dialog.text(), expected) << c.name;
    }
}

// Each `whenModal` lambda drives the dialog that the following `Execute` shows. After OK,
// `Execute` returns true and stores the typed text. After Abbruch, it returns false and leaves the
// old text.
TEST(PeriodExecute, OkStoresTheEditedTextAndCancelKeepsTheOld)
{
    Zeitraum zeitraum;
    zeitraum.SetZeitraumText("Mo 08:00-12:00");

    OptionsTest::whenModal<TfrmZeitraum>([](TfrmZeitraum& dialog) {
        EXPECT_EQ(dialog.text(), "Mo 08:00-12:00");
        // The dialog opens with the stored text already marked in the grid.
        EXPECT_TRUE(dialog.grid().isMarked(Mo, 8));
        dialog.edZeitraum->selectAll();
        QTest::keyClicks(dialog.edZeitraum, "Di-Do 09:00-10:00");
        QTest::mouseClick(dialog.btOK, Qt::LeftButton);
    });
    EXPECT_TRUE(Execute(zeitraum));
    EXPECT_EQ(zeitraum.ZeitraumText(), "Di-Do 09:00-10:00");

    OptionsTest::whenModal<TfrmZeitraum>([](TfrmZeitraum& dialog) {
        dialog.edZeitraum->selectAll();
        QTest::keyClicks(dialog.edZeitraum, "So 01:00-02:00");
        QTest::mouseClick(dialog.btAbbruch, Qt::LeftButton);
    });
    EXPECT_FALSE(Execute(zeitraum));
    EXPECT_EQ(zeitraum.ZeitraumText(), "Di-Do 09:00-10:00");
}
