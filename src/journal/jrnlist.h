#pragma once
// The journal's message list without a window: one row per ".MSG" file of the groups shown, its
// texts, its status image, the counts and the order. The window shows these rows as they stand.
#include "config/Tools.h"

#include <QDateTime>
#include <QList>
#include <QString>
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
// The caller column: name and number, the number alone, or unknownText without either.
QString JournalCallerText(const TNachricht& msg, const QString& unknownText);

// Columns of the list: the caption (status) and the four texts shown; texts 5 and 6 are not shown.
enum JournalColumn { ColStatus, ColDatum, ColDauer, ColAnrufer, ColLeitung, ShownColumns };
constexpr int SubItemMsgFile = 4;  // index of text 5, the ".MSG" path: the row's key
constexpr int SubItemFileTime = 5; // index of text 6

struct TJournalRow {
    ListRow texts; // caption (empty) and the six texts
    int image = JournalImage::None;
    bool playing = false; // carries the state image
    qint64 datumKey = 0;  // the date and duration as numbers, so that sorting need not parse them
    qint64 dauerKey = 0;
    QString msgFile() const { return texts.subItems.value(SubItemMsgFile); }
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
    TJournalRow MakeRow(const TNachricht& msg, const QString& group) const;
    // The row of a message file at path that cannot be read: its own path, no data of another.
    TJournalRow UnreadableRow(const QString& path, const QString& group) const;
    // Lists one group into msg row by row while stillLoading() holds, then drops the rows whose file
    // vanished meanwhile. A file that cannot be read gives an unreadable row.
    void ListGroup(TNachricht& msg, const QString& group, const std::function<bool()>& stillLoading);
    // Number of new rows.
    int CountNew() const;
    // The row whose ".MSG" path is path; -1 if none.
    int IndexOf(const QString& path) const;
    void SetPlaying(const QString& path, bool playing);
    void ReplaceRow(int index, const TJournalRow& row) { m_rows[index] = row; }
    void RemoveRow(int index) { m_rows.removeAt(index); }

    // Stable order by a column: the status by image, date and duration by time, the others as text.
    void Sort(int column, bool descending);

private:
    QList<TJournalRow> m_rows;
};
