#include "journal/jrnlist.h"

#include "platform/Regional.h"
#include "store/abNachricht.h"

#include <QCollator>
#include <QSet>
#include <QStringBuilder>
#include <algorithm>

namespace {


// The list's date text: the time is left out at exactly midnight, as in the message file.
QString dateText(const Regional& regional, const QDateTime& dateTime)
{
    return dateTime.time() == QTime(0, 0) ? regional.formatDate(dateTime.date()) : regional.formatDateTime(dateTime);
}

// "%1 (%2)" without reading a pattern: ten thousand rows have two of these each.
QString withInParentheses(const QString& text, const QString& inside)
{
    return text % u" (" % inside % u')';
}

} // namespace

int RowImage(const TNachricht& msg)
{
    const bool memo = msg.HasMemo;
    if (msg.Neu) return memo ? JournalImage::NeuMemo : JournalImage::Neu;
    if (msg.Aufgenommen) return memo ? JournalImage::AufgenommenMemo : JournalImage::Aufgenommen;
    if (msg.Abgelehnt) return memo ? JournalImage::AbgelehntMemo : JournalImage::Abgelehnt;
    if (msg.Entgegengenommen)
        return memo ? JournalImage::EntgegengenommenMemo : JournalImage::Entgegengenommen;
    return memo ? JournalImage::Memo : JournalImage::None;
}

QString JournalCallerText(const TNachricht& msg, const QString& unknownText)
{
    const bool noName = IsBlank(msg.Anrufer);
    const bool noNumber = IsBlank(msg.Nummer);
    if (noName) return noNumber ? unknownText : msg.Nummer;
    if (noNumber) return msg.Anrufer;
    return withInParentheses(msg.Anrufer, msg.Nummer);
}

TJournalRow TJournalList::MakeRow(const TNachricht& msg, const QString& group) const
{
    const Regional& regional = Regional::current();
    TJournalRow row;
    row.texts.subItems = {dateText(regional, msg.Datum),
                          regional.formatTime(msg.Dauer),
                          JournalCallerText(msg, unknownText),
                          withInParentheses(group, msg.MSN),
                          msg.MsgFile,
                          dateText(regional, msg.FileTime)};
    row.image = RowImage(msg);
    // The date as the column shows it, on the wall clock: no time-zone lookup for each row.
    row.datumKey = DatumKey(msg.Datum);
    row.dauerKey = msg.Dauer.msecsSinceStartOfDay();
    return row;
}

TJournalRow TJournalList::UnreadableRow(const QString& path, const QString& group) const
{
    TJournalRow row;
    row.texts.subItems = {QString(), QString(), unreadableText, group, path, QString()};
    return row;
}

void TJournalList::ListGroup(TNachricht& msg, const QString& group, const std::function<bool()>& stillLoading)
{
    const TMessageListing listing = msg.ListMessages(group);
    const QStringList& names = listing.Names;
    const qsizetype first = m_rows.size();
    m_rows.reserve(first + names.size());
    QStringList listed; // the file name of each row added here
    listed.reserve(names.size());
    for (const QString& name : names) {
        if (!stillLoading()) return;
        // The record keeps the last message it could read: a file it cannot read must not show that.
        if (msg.LoadListed(listing, name))
            m_rows.append(MakeRow(msg, group));
        else
            m_rows.append(UnreadableRow(listing.Folder().path() + name, group));
        listed.append(name);
    }
    // Files another program deleted while this one listed them: one more listing of the directory
    // tells, rather than one look per file.
    if (!stillLoading()) return;
    const QStringList still = msg.ListMessageFiles(group);
    const QSet<QString> present(still.begin(), still.end());
    qsizetype kept = first;
    for (qsizetype i = first; i < m_rows.size(); ++i)
        if (present.contains(listed[i - first])) m_rows[kept++] = std::move(m_rows[i]);
    m_rows.resize(kept);
}

int TJournalList::CountNew() const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(),
                             [](const TJournalRow& r) { return IsNewImage(r.image); }));
}

int TJournalList::IndexOf(const QString& path) const
{
    if (path.isEmpty()) return -1;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].msgFile() == path) return i;
    return -1;
}

void TJournalList::SetPlaying(const QString& path, bool playing)
{
    const int index = IndexOf(path);
    if (index >= 0) m_rows[index].playing = playing;
}

void TJournalList::Sort(int column, bool descending)
{
    auto ordered = [descending](auto a, auto b) { return descending ? b < a : a < b; };
    switch (column) {
    case ColStatus:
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
    if (column < 0 || column >= ShownColumns) return;
    // Locale-aware text, compared through sort keys made once per row.
    QCollator collator;
    collator.setNumericMode(true);
    QList<std::pair<QCollatorSortKey, qsizetype>> keys;
    keys.reserve(m_rows.size());
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        keys.append({collator.sortKey(m_rows[i].texts.subItems.value(column - 1)), i});
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        return descending ? b.first.compare(a.first) < 0 : a.first.compare(b.first) < 0;
    });
    QList<TJournalRow> sorted;
    sorted.reserve(m_rows.size());
    for (const auto& key : keys) sorted.append(std::move(m_rows[key.second]));
    m_rows = std::move(sorted);
}

qint64 DatumKey(const QDateTime& datum)
{
    constexpr qint64 MSecsPerDay = 24 * 60 * 60 * 1000;
    return datum.date().toJulianDay() * MSecsPerDay + datum.time().msecsSinceStartOfDay();
}
