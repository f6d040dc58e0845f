/*
 * Parses period texts into items of a day range and a minute range, tests moments against those
 * items, and converts between the text and the dialog's week grid of boolean cells. Each comma
 * piece becomes one optional item, and a text is valid only when all of them parse. PeriodContains
 * still matches against the valid items of a partly invalid text. GridToText writes the same item
 * format that TextToGrid reads back through the shared parser.
 */
#include "config/BreloZeitraum.h"

#include "config/Tools.h"
#include "platform/Clock.h"

#include <QStringList>
#include <algorithm>
#include <optional>

namespace {

// One item of a period: days first..last, minutes of the day from..to (both included).
struct PeriodItem {
    int firstDay = 0;
    int lastDay = 0;
    int from = 0;
    int to = 0;
};

// The pieces of a text at a delimiter as Token and TokenCount count them: a trailing delimiter opens
// no further piece, an empty text has none. Split once, so long hostile texts stay linear.
QStringList piecesOf(const QString& text, QChar delimiter)
{
    // An empty text has no items; IsValidPeriod rejects it as blank beforehand, since all_of over
    // no items would be true.
    if (text.isEmpty()) return {};
    QStringList pieces = text.split(delimiter);
    // "a,b," gives two pieces, but "a,,b" keeps the empty middle piece, which parseItem rejects as
    // blank.
    if (text.endsWith(delimiter)) pieces.removeLast();
    return pieces;
}

int dayNumber(const QString& name)
{
    // Unknown names give 0, which the callers reject with their test for less than 1.
    for (int day = 1; day <= 7; ++day)
        if (name == ShortDayName(day)) return day;
    return 0;
}

// "hh:nn" with two digits each, hours 0..23, minutes 0..59; minutes of the day, or nullopt.
std::optional<int> minutesOf(const QString& text)
{
    // Example: "08:30" gives 510; "8:30" fails the size test and "24:00" fails the hour test.
    if (text.size() != 5 || text[2] != ':') return std::nullopt;
    for (int i : {0, 1, 3, 4})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const int hour = text.left(2).toInt();
    const int minute = text.mid(3, 2).toInt();
    if (hour > 23 || minute > 59) return std::nullopt;
    return hour * 60 + minute;
}

std::optional<PeriodItem> parseItem(const QString& item)
{
    if (IsBlank(item)) return std::nullopt;
    const QStringList parts = piecesOf(item, ' ');
    // Exactly one space is allowed, so "Mo  08:00-09:00" or a space after a comma yields an empty
    // extra piece and the item fails.
    if (parts.size() != 2) return std::nullopt;

    PeriodItem result;
    const QStringList days = piecesOf(parts[0], '-');
    if (days.size() == 1) {
        result.firstDay = result.lastDay = dayNumber(days[0]);
        if (result.firstDay < 1) return std::nullopt;
    } else if (days.size() == 2) {
        result.firstDay = dayNumber(days[0]);
        result.lastDay = dayNumber(days[1]);
        // Day ranges cannot wrap around the week: a last day before the first day is rejected.
        if (result.firstDay < 1 || result.lastDay < result.firstDay) return std::nullopt;
    } else {
        return std::nullopt;
    }

    const QStringList times = piecesOf(parts[1], '-');
    if (times.size() != 2) return std::nullopt;
    const auto from = minutesOf(times[0]);
    const auto to = minutesOf(times[1]);
    // Ranges cannot pass midnight; from equal to to is accepted as a single minute.
    if (!from || !to || *to < *from) return std::nullopt;
    result.from = *from;
    result.to = *to;
    return result;
}

// Every item of the text, invalid ones as nullopt.
QList<std::optional<PeriodItem>> parsePeriod(const QString& text)
{
    QList<std::optional<PeriodItem>> items;
    for (const QString& piece : piecesOf(text, ',')) items.append(parseItem(piece));
    return items;
}

bool itemsContain(const QList<std::optional<PeriodItem>>& items, int weekday, int minute)
{
    return std::any_of(items.begin(), items.end(), [&](const std::optional<PeriodItem>& item) {
        // Both ends are inclusive for the days and for the minutes.
        return item && item->firstDay <= weekday && weekday <= item->lastDay && item->from <= minute &&
               minute <= item->to;
    });
}

} // namespace

bool IsValidPeriod(const QString& text)
{
    if (IsBlank(text)) return false;
    const auto items = parsePeriod(text);
    return std::all_of(items.begin(), items.end(), [](const auto& item) { return item.has_value(); });
}

bool PeriodContains(const QString& text, int weekday, const QTime& moment)
{
    // An invalid time matches nothing, whatever the text.
    if (!moment.isValid()) return false;
    return itemsContain(parsePeriod(text), weekday, moment.hour() * 60 + moment.minute());
}

bool IsNow(const QString& text)
{
    const QDateTime now = Clock::Now();
    return PeriodContains(text, now.date().dayOfWeek(), now.time());
}

void Zeitraum::SetZeitraumText(const QString& text)
{
    // An invalid text is not kept: the stored period becomes empty instead.
    m_text = IsValidPeriod(text) ? text : QString();
}

// The fallback to 1 keeps 60 / m_slotsPerHour exact (60, 30, 15 or 5 minutes). m_slotsPerHour is
// declared before m_cells, so rows() already uses the checked value here.
ZeitraumGrid::ZeitraumGrid(int slotsPerHour)
    : m_slotsPerHour(std::find(std::begin(SlotSizes), std::end(SlotSizes), slotsPerHour) != std::end(SlotSizes)
                         ? slotsPerHour
                         : 1),
      m_cells(Days * rows(), false)
{
}

QTime ZeitraumGrid::rowStart(int row) const
{
    if (row < 0 || row >= rows()) return QTime();
    // Example: with 4 slots, row 37 gives hour 37 / 4 = 9 and minute (37 % 4) * 15 = 15, so 09:15.
    return QTime(row / m_slotsPerHour, (row % m_slotsPerHour) * (60 / m_slotsPerHour));
}

QString ZeitraumGrid::rowLabel(int row) const
{
    const QTime start = rowStart(row);
    if (!start.isValid()) return QString();
    // "%2.2d" pads to two digits, the form minutesOf requires.
    return QString::asprintf("%2.2d:%2.2d", start.hour(), start.minute());
}

int ZeitraumGrid::index(int day, int row) const
{
    if (day < 1 || day > Days || row < 0 || row >= rows()) return -1;
    // Example: with 1 slot per hour, day 2 and row 5 give 24 + 5 = 29.
    return (day - 1) * rows() + row;
}

bool ZeitraumGrid::isMarked(int day, int row) const
{
    const int i = index(day, row);
    return i >= 0 && m_cells[i];
}

void ZeitraumGrid::setMarked(int day, int row, bool marked)
{
    const int i = index(day, row);
    if (i >= 0) m_cells[i] = marked;
}

void ZeitraumGrid::clear()
{
    m_cells.fill(false);
}

void ZeitraumGrid::drag(int fromDay, int fromRow, int toDay, int toRow)
{
    auto clampDay = [](int day) { return std::clamp(day, 1, Days); };
    auto clampRow = [this](int row) { return std::clamp(row, 0, rows() - 1); };
    fromDay = clampDay(fromDay);
    toDay = clampDay(toDay);
    fromRow = clampRow(fromRow);
    toRow = clampRow(toRow);
    // The new state comes from the clamped first cell, so a drag that starts on a marked cell
    // unmarks the whole rectangle.
    const bool marked = !isMarked(fromDay, fromRow);
    for (int day = std::min(fromDay, toDay); day <= std::max(fromDay, toDay); ++day)
        for (int row = std::min(fromRow, toRow); row <= std::max(fromRow, toRow); ++row)
            setMarked(day, row, marked);
}

QString GridToText(const ZeitraumGrid& grid)
{
    // Step 1: per day the runs of marked rows as "from-to" ranges, top to bottom.
    QList<QStringList> ranges(ZeitraumGrid::Days);
    for (int day = 1; day <= ZeitraumGrid::Days; ++day) {
        for (int row = 0; row < grid.rows(); ++row) {
            if (!grid.isMarked(day, row)) continue;
            const int first = row;
            while (row + 1 < grid.rows() && grid.isMarked(day, row + 1)) ++row;
            // A range ends at the start of the row after the run; the last row ends at "23:59"
            // because minutesOf rejects "24:00".
            const QString end = row + 1 < grid.rows() ? grid.rowLabel(row + 1) : QStringLiteral("23:59");
            ranges[day - 1].append(grid.rowLabel(first) + '-' + end);
        }
    }
    // Step 2: a range that consecutive days share becomes one item for the run of days.
    QStringList items;
    for (int day = 1; day <= ZeitraumGrid::Days; ++day) {
        while (!ranges[day - 1].isEmpty()) {
            const QString range = ranges[day - 1].takeFirst();
            int last = day;
            while (last < ZeitraumGrid::Days && ranges[last].removeOne(range)) ++last;
            const QString days = last == day ? ShortDayName(day) : ShortDayName(day) + '-' + ShortDayName(last);
            items.append(days + ' ' + range);
        }
    }
    return items.join(',');
}

bool TextToGrid(const QString& text, ZeitraumGrid& grid)
{
    // The grid is cleared before the validity test, so an invalid text leaves it empty.
    grid.clear();
    if (!IsValidPeriod(text)) return false;
    const auto items = parsePeriod(text);
    for (int day = 1; day <= ZeitraumGrid::Days; ++day) {
        for (int row = 0; row < grid.rows(); ++row) {
            // Adding one minute makes a range's end exclusive for the grid. Example: "08:00-09:00"
            // with hourly rows marks row 8 (probe 08:01) but not row 9 (probe 09:01, past the
            // end). A range ending at 23:59 still marks the row that starts at 23:00.
            const QTime probe = grid.rowStart(row).addSecs(60);
            grid.setMarked(day, row, itemsContain(items, day, probe.hour() * 60 + probe.minute()));
        }
    }
    return true;
}
