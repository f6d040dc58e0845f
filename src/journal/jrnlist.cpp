/*
 * Builds and orders the journal's rows. Each readable message becomes a TJournalRow of plain
 * values with its status image and numeric sort keys, and a file that cannot be read becomes a row
 * that holds only its path and group. ListGroup fills the list one group at a time from a
 * TNachricht record and can be stopped between files. Text makes a cell's text only when it is
 * asked for. Sort reorders the rows in place and stably, so the indexes used by IndexOf,
 * SetPlaying and RemoveRow change with every sort.
 */
#include "journal/jrnlist.h"

#include "config/Tools.h"
#include "platform/Regional.h"
#include "store/abNachricht.h"

#include <QCollator>
#include <QFileInfo>
#include <QStringBuilder>
#include <algorithm>

namespace {

// The list's date text: the time is left out at exactly midnight, as in the message file.
QString dateText(const Regional& regional, const QDateTime& dateTime)
{
    // Only a time of exactly 00:00:00.000 takes the date-only format; 00:00:01 already shows the
    // full date and time.
    return dateTime.time() == QTime(0, 0) ? regional.formatDate(dateTime.date()) : regional.formatDateTime(dateTime);
}

// "%1 (%2)" without reading a pattern.
QString withInParentheses(const QString& text, const QString& inside)
{
    // Concatenated with QStringBuilder: text "A" and inside "5" give "A (5)".
    return text % u" (" % inside % u')';
}

} // namespace

int RowImage(const TNachricht& msg)
{
    const bool memo = msg.HasMemo;
    // The flags are tested in a fixed order and the first one set wins, so a message with both Neu
    // and Abgelehnt set gets Neu's image. With no flag set, a memo still gives the plain Memo
    // image, and no memo gives None (-1).
    if (msg.Neu) return memo ? JournalImage::NeuMemo : JournalImage::Neu;
    if (msg.Aufgenommen) return memo ? JournalImage::AufgenommenMemo : JournalImage::Aufgenommen;
    if (msg.Abgelehnt) return memo ? JournalImage::AbgelehntMemo : JournalImage::Abgelehnt;
    if (msg.Entgegengenommen)
        return memo ? JournalImage::EntgegengenommenMemo : JournalImage::Entgegengenommen;
    return memo ? JournalImage::Memo : JournalImage::None;
}

// Copies the record's current fields, so the row stays valid after msg loads another message; the
// image and both sort keys are worked out once here, not on each sort.
TJournalRow TJournalList::MakeRow(const TNachricht& msg, const QString& group)
{
    TJournalRow row;
    row.file = msg.MsgFile;
    row.datum = msg.Datum;
    row.dauer = msg.Dauer;
    row.anrufer = msg.Anrufer;
    row.nummer = msg.Nummer;
    row.group = group;
    row.msn = msg.MSN;
    row.image = RowImage(msg);
    // The date as the column shows it, on the wall clock: no time-zone lookup for each row.
    row.datumKey = DatumKey(msg.Datum);
    // The duration in milliseconds since 00:00: a QTime of 0:01:30 gives 90000.
    row.dauerKey = msg.Dauer.msecsSinceStartOfDay();
    return row;
}

// Every other field keeps its default. Text therefore shows only the unreadable text and the
// group, and sorting by date, duration or status puts this row with key 0 or image None (-1).
TJournalRow TJournalList::UnreadableRow(const QString& path, const QString& group)
{
    TJournalRow row;
    row.file = path;
    row.group = group;
    row.unreadable = true;
    return row;
}

QString TJournalList::Text(const TJournalRow& row, int column) const
{
    switch (column) {
    case ColDatum:
        // Unreadable rows have no date or duration, so these cells stay empty.
        return row.unreadable ? QString() : dateText(Regional::current(), row.datum);
    case ColDauer:
        return row.unreadable ? QString() : Regional::current().formatTime(row.dauer);
    case ColAnrufer: {
        if (row.unreadable) return unreadableText;
        // Both blank give the unknown text, one blank gives the other alone, and both set give
        // "name (number)": name A with number 123 gives "A (123)".
        const bool noName = IsBlank(row.anrufer);
        const bool noNumber = IsBlank(row.nummer);
        if (noName) return noNumber ? unknownText : row.nummer;
        if (noNumber) return row.anrufer;
        return withInParentheses(row.anrufer, row.nummer);
    }
    case ColLeitung:
        // An unreadable row shows its group without parentheses, since it has no MSN.
        return row.unreadable ? row.group : withInParentheses(row.group, row.msn);
    default:
        // The status column and any column out of range have no text.
        return {};
    }
}

void TJournalList::ListGroup(TNachricht& msg, const QString& group, const std::function<bool()>& stillLoading)
{
    // The listing is taken once and the files are then loaded one by one, so the directory can
    // change between the listing and a load.
    const TMessageListing listing = msg.ListMessages(group);
    // Room for every listed name on top of the rows already there, since the root lists one group
    // after another into the same list.
    m_rows.reserve(m_rows.size() + listing.Names.size());
    for (const QString& name : listing.Names) {
        // Checked before each file: once the caller's flag turns false, the rows added so far stay
        // and the rest of the group is skipped.
        if (!stillLoading()) return;
        // The record keeps the last message it could read: a file it cannot read must not show that.
        if (msg.LoadListed(listing, name)) {
            m_rows.append(MakeRow(msg, group));
            continue;
        }
        // Deleted by another program since the listing: no row. A file that is there but cannot be
        // read is listed as itself.
        const QString path = listing.Folder().path() + name;
        if (QFileInfo::exists(path)) m_rows.append(UnreadableRow(path, group));
    }
}

int TJournalList::CountNew() const
{
    // Counts rows whose image is Neu or NeuMemo; an unreadable row has image None and never
    // counts.
    return int(std::count_if(m_rows.begin(), m_rows.end(),
                             [](const TJournalRow& r) { return IsNewImage(r.image); }));
}

int TJournalList::IndexOf(const QString& path) const
{
    // An empty path gives -1 without a search; otherwise this is a linear search and the first row
    // with the path wins.
    if (path.isEmpty()) return -1;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].msgFile() == path) return i;
    return -1;
}

void TJournalList::SetPlaying(const QString& path, bool playing)
{
    const int index = IndexOf(path);
    // A path that is not listed leaves every row unchanged.
    if (index >= 0) m_rows[index].playing = playing;
}

void TJournalList::Sort(int column, bool descending)
{
    // One comparison serves both directions: descending swaps the arguments, which keeps the
    // strict ordering that stable_sort needs.
    auto ordered = [descending](auto a, auto b) { return descending ? b < a : a < b; };
    switch (column) {
    case ColStatus:
        // stable_sort keeps rows with equal keys in their previous order, so ties keep the order
        // of the sort before.
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](const TJournalRow& a, const TJournalRow& b) {
            return ordered(a.image, b.image);
        });
        return;
    case ColDatum:
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](const TJournalRow& a, const TJournalRow& b) {
            return ordered(a.datumKey, b.datumKey);
        });
        return;
    case ColDauer:
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](const TJournalRow& a, const TJournalRow& b) {
            return ordered(a.dauerKey, b.dauerKey);
        });
        return;
    default:
        break;
    }
    // The text columns are sorted below; any other column number leaves the order as it is.
    if (column < 0 || column >= ShownColumns) return;
    // Locale-aware text, compared through sort keys made once per row.
    QCollator collator;
    // Numeric mode compares runs of digits by value, so "10" comes after "9".
    collator.setNumericMode(true);
    QList<std::pair<QCollatorSortKey, qsizetype>> keys;
    keys.reserve(m_rows.size());
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        keys.append({collator.sortKey(Text(m_rows[i], column)), i});
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        return descending ? b.first.compare(a.first) < 0 : a.first.compare(b.first) < 0;
    });
    QList<TJournalRow> sorted;
    sorted.reserve(m_rows.size());
    // Each old row is moved out by its index, and m_rows is then replaced whole, so no moved-from
    // rows remain.
    for (const auto& key : keys) sorted.append(std::move(m_rows[key.second]));
    m_rows = std::move(sorted);
}

qint64 DatumKey(const QDateTime& datum)
{
    constexpr qint64 MSecsPerDay = 24 * 60 * 60 * 1000;
    // The Julian day number times 86,400,000, plus the milliseconds of the day. The same date one
    // second later gives a key 1000 higher, and midnight of the next day gives a key 86,400,000
    // higher than midnight before it. Only the date and time fields are read, never the time zone.
    return datum.date().toJulianDay() * MSecsPerDay + datum.time().msecsSinceStartOfDay();
}
