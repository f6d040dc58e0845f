#pragma once
// Time periods of time-dependent greetings: "Tag[-Tag] hh:mm-hh:mm[,...]" with the regional
// abbreviated day names, the test whether a moment lies inside, and the week grid the period dialog
// edits. Weekdays are numbered 1 (Monday) to 7 (Sunday), as QDate::dayOfWeek() counts them.
#include <QList>
#include <QString>
#include <QTime>

// True when the text is not blank and every item between commas is valid.
bool IsValidPeriod(const QString& text);
// True when a valid item of the text covers the weekday and the moment's hour and minute (both ends
// of a range included). Invalid items never match.
bool PeriodContains(const QString& text, int weekday, const QTime& moment);
// PeriodContains for the weekday and time of Clock::Now().
bool IsNow(const QString& text);

// One period text as the configuration keeps it: a valid period or empty.
class Zeitraum {
public:
    const QString& ZeitraumText() const { return m_text; }
    // Stores the text when it is a valid period; otherwise the period becomes empty.
    void SetZeitraumText(const QString& text);

private:
    QString m_text;
};

// The week grid of the period dialog: seven day columns, 24 x slotsPerHour rows. The dialog only
// draws it and forwards mouse actions; the text follows from GridToText, the cells from TextToGrid.
class ZeitraumGrid {
public:
    static constexpr int Days = 7;
    // The slot sizes "1 Std", "30 min", "15 min", "5 min"; any other value gives one slot per hour.
    static constexpr int SlotSizes[] = {1, 2, 4, 12};

    explicit ZeitraumGrid(int slotsPerHour = 1);

    int slotsPerHour() const { return m_slotsPerHour; }
    int rows() const { return 24 * m_slotsPerHour; }
    QTime rowStart(int row) const;
    QString rowLabel(int row) const; // "hh:mm" of the slot start

    // Day 1..7, row 0..rows()-1; cells outside the grid read as unmarked and ignore writes.
    bool isMarked(int day, int row) const;
    void setMarked(int day, int row, bool marked);
    void clear();
    // A drag from one cell to another: every cell of the rectangle between them takes the opposite
    // of the state the first cell had. Positions outside the grid are clamped to its edge.
    void drag(int fromDay, int fromRow, int toDay, int toRow);

private:
    int index(int day, int row) const;
    int m_slotsPerHour;
    QList<bool> m_cells; // day-major
};

// The period text of the marked cells: per day the runs of marked rows as ranges, equal ranges of
// consecutive days joined into "Tag-Tag" items. A run down to the last row ends at "23:59".
QString GridToText(const ZeitraumGrid& grid);
// Marks each cell whose slot start plus one minute lies in the period. An invalid text leaves the grid
// empty. Returns whether the text is a valid period (the dialog enables OK by it).
bool TextToGrid(const QString& text, ZeitraumGrid& grid);
