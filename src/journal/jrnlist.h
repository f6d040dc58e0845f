#pragma once
// The journal's message list without a window: one row per ".MSG" file of the groups shown, its
// texts, its status image, the counts and the order. The window shows these rows as they stand.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>
#include <functional>

class TNachricht;

// Indexes into the journal's image list.
namespace JournalImage {
constexpr int None = -1;
constexpr int Playing = 0; // state image of the row whose recording plays
constexpr int Memo = 1;    // no flag, with memo; also the groups' image in the tree
constexpr int AbgelehntMemo = 2, Abgelehnt = 3;
constexpr int EntgegengenommenMemo = 4, Entgegengenommen = 5;
constexpr int AufgenommenMemo = 6, Aufgenommen = 7;
constexpr int NeuMemo = 8, Neu = 9;
constexpr int Count = 10;
} // namespace JournalImage

// The row image of a message: by the first of Neu, Aufgenommen, Abgelehnt, Entgegengenommen that is
// set, the memo variant when it has one.
int RowImage(const TNachricht& msg);
// A row counts as new exactly when its image is one of the two new images.
inline bool IsNewImage(int image)
{
    return image == JournalImage::Neu || image == JournalImage::NeuMemo;
}

// Columns of the list: the status (an image, no text) and the four texts shown.
enum JournalColumn { ColStatus, ColDatum, ColDauer, ColAnrufer, ColLeitung, ShownColumns };

// One message of the list: what it shows, kept as values. Ten thousand rows are listed at once and
// only a window's worth is painted, so a text is made when a cell is shown, printed or sorted by.
struct TJournalRow {
    QString file; // the ".MSG" path: the row's key
    QDateTime datum;
    QTime dauer;
    QString anrufer, nummer;
    QString group, msn;
    int image = JournalImage::None;
    bool playing = false;    // carries the state image
    bool unreadable = false; // the file could not be read: its path and group, nothing else
    qint64 datumKey = 0;     // the date and duration as numbers, for sorting
    qint64 dauerKey = 0;
    const QString& msgFile() const { return file; }
};

// A call time as a number on the wall clock (what the date column sorts by and a row remembers of
// its message): no time-zone lookup, and equal for the same stored date and time.
qint64 DatumKey(const QDateTime& datum);

class TJournalList {
public:
    // The text of "<unbekannt>" callers, from the window's text table.
    QString unknownText = QStringLiteral("<unbekannt>");
    // The caller text of a message file that cannot be read.
    QString unreadableText = QStringLiteral("<nicht lesbar>");

    const QList<TJournalRow>& rows() const { return m_rows; }
    int count() const { return int(m_rows.size()); }
    const TJournalRow& row(int index) const { return m_rows[index]; }
    void clear() { m_rows.clear(); }

    // The row of a message loaded into msg, listed under group.
    static TJournalRow MakeRow(const TNachricht& msg, const QString& group);
    // The row of a message file at path that cannot be read: its own path, no data of another.
    static TJournalRow UnreadableRow(const QString& path, const QString& group);
    // The text a row shows in a column: the date (its time left out at exactly midnight), the
    // duration, the caller's name and number, the group and its MSN.
    QString Text(const TJournalRow& row, int column) const;
    QString Text(int index, int column) const { return Text(m_rows[index], column); }
    // Lists one group into msg row by row while stillLoading() holds. A file that cannot be read
    // gives an unreadable row, one deleted since the listing none.
    void ListGroup(TNachricht& msg, const QString& group, const std::function<bool()>& stillLoading);
    // Number of new rows.
    int CountNew() const;
    // The row whose ".MSG" path is path; -1 if none.
    int IndexOf(const QString& path) const;
    void SetPlaying(const QString& path, bool playing);
    void RemoveRow(int index) { m_rows.removeAt(index); }

    // Stable order by a column: the status by image, date and duration by time, the others as text.
    void Sort(int column, bool descending);

private:
    QList<TJournalRow> m_rows;
};
