/*
 * Tests the period text of comma-separated items "Day[-Day] HH:MM-HH:MM", covering validation,
 * containment, the clock-driven IsNow, Zeitraum keeping only valid text, and ZeitraumGrid.
 * ZeitraumGrid is a table of days by time slots whose marked cells convert to and from that text.
 * Weekdays are numbered 1 to 7 from Monday. The helpers build grids with a run of marked rows and
 * render a grid as a string, so two grids compare cell by cell. Day names follow the locale, and
 * the last test switches it to check this.
 */
#include "config/BreloZeitraum.h"

#include "platform/Clock.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

// Monday is 1, matching the weekday numbers PeriodContains and the grid take; 0 and 8 fall outside
// the week.
enum Day { Mo = 1, Di, Mi, Do, Fr, Sa, So };

// Marks the rows [fromRow, toRow] of the given days.
ZeitraumGrid gridWith(int slotsPerHour, std::initializer_list<int> days, int fromRow, int toRow)
{
    // Both fromRow and toRow are marked, so rows 10 to 11 at one slot per hour cover 10:00 to
    // 12:00.
    ZeitraumGrid grid(slotsPerHour);
    for (int day : days)
        for (int row = fromRow; row <= toRow; ++row) grid.setMarked(day, row, true);
    return grid;
}

QString markedCells(const ZeitraumGrid& grid)
{
    QString cells;
    for (int day = 1; day <= ZeitraumGrid::Days; ++day) {
        // Each cell prints as 'x' or '.', and each day ends in '|', so a mismatch shows the exact
        // day and row.
        for (int row = 0; row < grid.rows(); ++row) cells += grid.isMarked(day, row) ? 'x' : '.';
        cells += '|';
    }
    return cells;
}

} // namespace

TEST(BreloZeitraum, Validity)
{
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"Mo-Fr 08:00-17:00", true},
        {"Mo 18:00-23:59,Di 00:00-08:00", true},
        {"Mo 08:00-08:00", true},
        {"So-So 00:00-23:59", true},
        {"Mo 08:00-12:00,", true}, // a trailing comma opens no further item
        {"Fr-Mo 08:00-17:00", false},
        {"Mo 18:00-08:00", false},
        {"Mo 8:00-12:00", false},
        {"Mo +8:00-12:00", false},
        {"Mo 08.00-12:00", false},
        {"Mo 24:00-24:30", false},
        {"Mo 08:60-09:00", false},
        {"Mo 08:00-12:00-13:00", false},
        {"Mo 08:00", false},
        {"Mo-Di-Mi 08:00-12:00", false},
        {"Mo  08:00-12:00", false},
        {"mo 08:00-12:00", false},
        {"Xx 08:00-12:00", false},
        {",Mo 08:00-12:00", false},
        {"Mo 08:00-12:00,Fr-Mo 08:00-09:00", false},
        {"", false},
        {"   ", false},
    };
    // The cases show the rules: two-digit times, a single space, a start day not after the end
    // day, a start not after the end (equal is allowed), hours below 24 and minutes below 60, and
    // no empty item except after a trailing comma.
    for (const auto& c : cases) EXPECT_EQ(IsValidPeriod(c.text), c.valid) << c.text;
}

TEST(BreloZeitraum, Containment)
{
    const struct {
        const char* text;
        int weekday;
        QTime moment;
        bool contained;
    } cases[] = {
        {"Mo-Fr 08:00-17:00", Mi, QTime(12, 30), true},
        {"Mo-Fr 08:00-17:00", Fr, QTime(17, 0), true},
        {"Mo-Fr 08:00-17:00", Fr, QTime(17, 0, 59), true},
        {"Mo-Fr 08:00-17:00", Fr, QTime(17, 1), false},
        {"Mo-Fr 08:00-17:00", Sa, QTime(10, 0), false},
        {"Mo-Fr 08:00-17:00", Mo, QTime(7, 59), false},
        {"Mo 18:00-23:59,Di 00:00-08:00", Mo, QTime(23, 59, 30), true},
        {"Mo 18:00-23:59,Di 00:00-08:00", Di, QTime(7, 0), true},
        {"Mo 18:00-23:59,Di 00:00-08:00", Di, QTime(9, 0), false},
        {"Mo 18:00-23:59,Di 00:00-08:00", Mo, QTime(17, 0), false},
        {"So 10:00-11:00", So, QTime(10, 30), true},
        // An invalid item never matches, the valid ones still do.
        {"Fr-Mo 08:00-17:00,Sa 10:00-11:00", Mo, QTime(9, 0), false},
        {"Fr-Mo 08:00-17:00,Sa 10:00-11:00", Sa, QTime(10, 30), true},
        {"Mo-So 00:00-23:59", 0, QTime(10, 0), false},
        {"Mo-So 00:00-23:59", 8, QTime(10, 0), false},
        {"Mo-So 00:00-23:59", Mo, QTime(), false},
    };
    // The end minute is inclusive: 17:00 covers up to 17:00:59 but not 17:01. A weekday outside 1
    // to 7, or a null time, is never contained.
    for (const auto& c : cases)
        EXPECT_EQ(PeriodContains(c.text, c.weekday, c.moment), c.contained)
            << c.text << " day " << c.weekday << " " << c.moment.toString().toStdString();
}

TEST(BreloZeitraum, IsNowFollowsTheClock)
{
    Clock::set(QDateTime(QDate(2024, 5, 15), QTime(12, 30))); // a Wednesday
    EXPECT_TRUE(IsNow("Mi 12:00-13:00"));
    EXPECT_FALSE(IsNow("Do 12:00-13:00"));
    // One hour in milliseconds moves the clock to 13:30, past the 13:00:59 that the period still
    // covers.
    Clock::advance(60LL * 60 * 1000);
    EXPECT_FALSE(IsNow("Mi 12:00-13:00"));
    // Back to real time, so later tests do not see the fixed clock.
    Clock::useSystemTime();
}

TEST(BreloZeitraum, SetZeitraumTextKeepsOnlyValidPeriods)
{
    Zeitraum period;
    period.SetZeitraumText("Mo-Fr 08:00-12:00");
    EXPECT_EQ(period.ZeitraumText(), "Mo-Fr 08:00-12:00");
    // An invalid text leaves the period empty rather than keeping the previous one.
    period.SetZeitraumText("Fr-Mo 08:00-12:00");
    EXPECT_EQ(period.ZeitraumText(), "");
}

TEST(BreloZeitraumGrid, GridToText)
{
    const struct {
        ZeitraumGrid grid;
        const char* text;
    } cases[] = {
        {gridWith(1, {Sa, So}, 10, 11), "Sa-So 10:00-12:00"},
        {gridWith(1, {Di, Mi, Do, Fr, Sa, So}, 10, 11), "Di-So 10:00-12:00"},
        {gridWith(1, {Mo, Di, Mi, Do, Fr, Sa, So}, 10, 11), "Mo-So 10:00-12:00"},
        {gridWith(1, {Mo, Di, Mi, Do, Fr}, 8, 11), "Mo-Fr 08:00-12:00"},
        {gridWith(1, {Mo, Mi}, 8, 8), "Mo 08:00-09:00,Mi 08:00-09:00"},
        {gridWith(1, {Do}, 22, 23), "Do 22:00-23:59"},
        {gridWith(4, {Mo}, 33, 34), "Mo 08:15-08:45"},
        {gridWith(12, {So}, 287, 287), "So 23:55-23:59"},
        {ZeitraumGrid(2), ""},
    };
    // Rows turn into times at rows per hour. At 4 per hour, rows 33 to 34 start at 33/4 = 08:15
    // and end at row 35, which is 08:45. An end at midnight is written as 23:59, and an empty grid
    // gives empty text.
    for (const auto& c : cases) EXPECT_EQ(GridToText(c.grid), c.text);

    // Ranges of a day stay in order; a range shared with the next day joins it.
    ZeitraumGrid grid = gridWith(1, {Mo}, 8, 8);
    for (int day : {Mo, Di})
        for (int row : {10, 11}) grid.setMarked(day, row, true);
    // Monday's 08:00 range comes first, and the 10:00 range shared with Tuesday becomes one
    // "Mo-Di" item.
    EXPECT_EQ(GridToText(grid), "Mo 08:00-09:00,Mo-Di 10:00-12:00");
}

TEST(BreloZeitraumGrid, TextAndGridRoundTripAtEverySlotSize)
{
    // Every supported slot size is tried, so time arithmetic is checked at each row width.
    for (int perHour : ZeitraumGrid::SlotSizes) {
        ZeitraumGrid grid(perHour);
        // An irregular pattern with runs of every length, touching the first and last rows.
        for (int day = 1; day <= ZeitraumGrid::Days; ++day)
            for (int row = 0; row < grid.rows(); ++row)
                grid.setMarked(day, row, ((row * 7 + day * 3) / (day + 1)) % 3 == 0 || row == grid.rows() - 1);
        const QString text = GridToText(grid);
        ASSERT_TRUE(IsValidPeriod(text)) << text.toStdString();
        ZeitraumGrid back(perHour);
        EXPECT_TRUE(TextToGrid(text, back));
        EXPECT_EQ(markedCells(back), markedCells(grid)) << "slots per hour " << perHour;
    }
}

TEST(BreloZeitraumGrid, TextToGrid)
{
    ZeitraumGrid grid(2);
    EXPECT_TRUE(TextToGrid("Mo-Fr 08:00-09:00", grid));
    // At 2 slots per hour, 08:00 is row 16 and 09:00 row 18, so rows 16 and 17 are marked.
    EXPECT_EQ(markedCells(grid), markedCells(gridWith(2, {Mo, Di, Mi, Do, Fr}, 16, 17)));
    // The end of a range belongs to it only as the start of no slot: 09:00 itself is not marked.
    EXPECT_FALSE(grid.isMarked(Mo, 18));

    EXPECT_FALSE(TextToGrid("Fr-Mo 08:00-09:00", grid));
    // A failed parse leaves the grid with no marks, not the cells from the earlier call.
    EXPECT_EQ(markedCells(grid), markedCells(ZeitraumGrid(2)));
}

TEST(BreloZeitraumGrid, RowsAndDrags)
{
    // A row's label is its start time; at 12 slots per hour, row 1 starts five minutes after
    // midnight.
    EXPECT_EQ(ZeitraumGrid(12).rowLabel(1), "00:05");
    EXPECT_EQ(ZeitraumGrid(4).rowLabel(37), "09:15");
    EXPECT_EQ(ZeitraumGrid(2).rowLabel(47), "23:30");
    EXPECT_EQ(ZeitraumGrid(3).rows(), 24); // no such slot size: one per hour
    // Row 24 is past the last row at one slot per hour, so its label is empty.
    EXPECT_EQ(ZeitraumGrid(1).rowLabel(24), "");

    ZeitraumGrid grid(1);
    // A drag covers the rectangle between its two corners in either direction, and the state of
    // the starting cell decides whether it marks or clears.
    grid.drag(Fr, 11, Mo, 8); // dragged up and left from an unmarked cell: marks
    EXPECT_EQ(GridToText(grid), "Mo-Fr 08:00-12:00");
    grid.drag(Mi, 8, Mi, 11); // from a marked cell: clears
    EXPECT_EQ(GridToText(grid), "Mo-Di 08:00-12:00,Do-Fr 08:00-12:00");
    // Row 30 clamps to 23, day 9 to Sunday and row -4 to 0, so the unmarked start marks all of
    // Sunday.
    grid.drag(So, 30, 9, -4); // beyond the edges: clamped
    EXPECT_EQ(GridToText(grid), "Mo-Di 08:00-12:00,Do-Fr 08:00-12:00,So 00:00-23:59");
    EXPECT_FALSE(grid.isMarked(0, 0));
    grid.setMarked(8, 0, true); // ignored
}

TEST(BreloZeitraumGrid, DayNamesAreTheRegionalOnes)
{
    TestEnvironment::useLocale("en_GB.UTF-8");
    // With English names, the text uses "Sat"/"Sun", and the German abbreviations no longer parse.
    EXPECT_EQ(GridToText(gridWith(1, {Sa, So}, 10, 11)), "Sat-Sun 10:00-12:00");
    EXPECT_TRUE(PeriodContains("Mon-Fri 08:00-12:00", Mi, QTime(9, 0)));
    EXPECT_FALSE(IsValidPeriod("Mo 08:00-12:00"));
    // Switched to C.UTF-8 afterwards, so the English locale does not carry into later tests.
    TestEnvironment::useLocale("C.UTF-8");
}
