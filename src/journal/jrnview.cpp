/*
 * Draws the journal's icons in code and serves the journal list to Qt item views. Each status
 * image is painted into a 16x16 pixmap: an odd image is a flag alone, and the even image below it
 * adds a memo sheet to that flag. A playing row gets the play triangle placed in front of its
 * image in a wider pixmap, and each composed icon is cached by image and playing state.
 * TJournalModel reads rows and texts from the TJournalList it was built with and scales its column
 * widths to the font. When it sorts, it keeps persistent indexes on the same messages by matching
 * their message files.
 */
#include "journal/jrnview.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace {

// Every image pixmap is a square of this side; the playing variant of an icon is two of them with
// a 2-pixel gap, 34x16.
constexpr int IconSize = 16;
const char* const ColumnTitles[ShownColumns] = {"Status", "Datum / Uhrzeit", "Dauer", "Anrufer",
                                                "auf Leitung"};

// The symbol of a flag, drawn into a 16x16 pixmap.
void drawFlag(QPainter& p, int flagImage)
{
    p.setRenderHint(QPainter::Antialiasing);
    switch (flagImage) {
    case JournalImage::Neu: { // a closed envelope with a bright dot: not yet heard
        p.setPen(QPen(QColor(0x8a, 0x5a, 0x00), 1));
        p.setBrush(QColor(0xff, 0xd2, 0x4a));
        p.drawRect(QRectF(1.5, 4.5, 12, 9));
        p.drawPolyline(QPolygonF({QPointF(1.5, 4.5), QPointF(7.5, 9.5), QPointF(13.5, 4.5)}));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xd0, 0x20, 0x20));
        p.drawEllipse(QPointF(12.5, 3.5), 3, 3);
        break;
    }
    case JournalImage::Aufgenommen: { // a cassette: recorded and heard
        p.setPen(QPen(QColor(0x1f, 0x4e, 0x8c), 1));
        p.setBrush(QColor(0x9c, 0xc3, 0xf0));
        p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 1.5, 1.5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(5.5, 8), 1.8, 1.8);
        p.drawEllipse(QPointF(10.5, 8), 1.8, 1.8);
        break;
    }
    case JournalImage::Abgelehnt: { // a red cross: rejected
        p.setPen(QPen(QColor(0xc0, 0x1c, 0x1c), 2.2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
        break;
    }
    case JournalImage::Entgegengenommen: { // a green tick: taken by another telephone
        p.setPen(QPen(QColor(0x1e, 0x8a, 0x3a), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(6, 12), QPointF(13.5, 3.5)}));
        break;
    }
    // An image with no flag of its own draws nothing, so its pixmap stays transparent.
    default:
        break;
    }
}

// The memo: a small note sheet in the lower left corner (or alone).
void drawMemo(QPainter& p, bool alone)
{
    // Alone, the sheet fills most of the pixmap; beside a flag it is a 6x7 sheet in the lower left
    // corner, so the flag stays visible.
    const QRectF sheet = alone ? QRectF(3.5, 1.5, 9, 13) : QRectF(0.5, 8.5, 6, 7);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x55, 0x55, 0x55));
    p.setBrush(QColor(0xff, 0xf8, 0xc0));
    p.drawRect(sheet);
    p.setPen(QColor(0x88, 0x88, 0x88));
    // Rule lines are 2 pixels apart from top + 2 while below bottom - 1; for the small sheet (top
    // 8.5, bottom 15.5) that gives lines at 10.5 and 12.5 only.
    for (qreal y = sheet.top() + 2; y < sheet.bottom() - 1; y += 2)
        p.drawLine(QPointF(sheet.left() + 1.5, y), QPointF(sheet.right() - 1.5, y));
}

QPixmap imagePixmap(int image)
{
    QPixmap pixmap(IconSize, IconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    if (image == JournalImage::Playing) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x1e, 0x8a, 0x3a));
        p.drawPolygon(QPolygonF({QPointF(4, 2.5), QPointF(13.5, 8), QPointF(4, 13.5)}));
        return pixmap;
    }
    if (image == JournalImage::Memo) {
        drawMemo(p, true);
        return pixmap;
    }
    // Odd images are the flags alone, the even one below each adds the memo.
    const bool memo = image % 2 == 0;
    // An even image n draws the flag of n + 1 and then the small memo sheet over its corner.
    drawFlag(p, memo ? image + 1 : image);
    if (memo) drawMemo(p, false);
    return pixmap;
}

} // namespace

QIcon JournalIcon(int image, bool playing)
{
    static QHash<int, QIcon> cache;
    // Each image has two slots, one without and one with the play symbol; for example image 3 uses
    // key 6, and 7 while playing.
    const int key = image * 2 + (playing ? 1 : 0);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    // The state image stands before the row's image, as a list view draws them.
    QPixmap pixmap(playing ? 2 * IconSize + 2 : IconSize, IconSize);
    pixmap.fill(Qt::transparent);
    {
        // The painter lives in this block so that painting has ended before the pixmap becomes an
        // icon.
        QPainter p(&pixmap);
        int x = 0;
        if (playing) {
            p.drawPixmap(0, 0, imagePixmap(JournalImage::Playing));
            x = IconSize + 2;
        }
        // An image outside 0..Count is not drawn, so the icon holds only the play symbol, or
        // nothing.
        if (image >= 0 && image < JournalImage::Count) p.drawPixmap(x, 0, imagePixmap(image));
    }
    // insert returns the stored entry, so this call and every later call with the same key hand
    // out the same icon.
    return *cache.insert(key, QIcon(pixmap));
}

QIcon RootGroupIcon()
{
    QPixmap pixmap(IconSize, IconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x80, 0x60, 0x10), 1));
    p.setBrush(QColor(0xf0, 0xc8, 0x50));
    // A folder: the tab, then the body.
    QPainterPath path;
    // The tab runs from (1.5, 3.5) to (6.5, 3.5) and slopes down to the body's top edge at y 5.5;
    // the body then closes along the right and bottom edges.
    path.moveTo(1.5, 3.5);
    path.lineTo(6.5, 3.5);
    path.lineTo(8, 5.5);
    path.lineTo(14.5, 5.5);
    path.lineTo(14.5, 13.5);
    path.lineTo(1.5, 13.5);
    path.closeSubpath();
    p.drawPath(path);
    return QIcon(pixmap);
}

QPixmap ProgramPixmap(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing is laid out on a 32-unit grid; at size 16, u is 0.5, so the cover's 22 units
    // become 11 pixels.
    const qreal u = size / 32.0;
    const QColor cover(0x2e, 0x6d, 0xb4); // the server's colour
    // The pages behind the cover, then the cover with its spine and a label listing three messages.
    p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1 * u));
    p.setBrush(QColor(0xf4, 0xf4, 0xf0));
    p.drawRoundedRect(QRectF(8 * u, 4 * u, 21 * u, 26 * u), 2 * u, 2 * u);
    p.setPen(QPen(cover.darker(150), 1.5 * u));
    p.setBrush(cover);
    p.drawRoundedRect(QRectF(4 * u, 2 * u, 22 * u, 27 * u), 2 * u, 2 * u);
    p.setBrush(cover.darker(130));
    p.drawRect(QRectF(4 * u, 2 * u, 4 * u, 27 * u));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(11 * u, 7 * u, 12 * u, 13 * u), 1 * u, 1 * u);
    p.setPen(QPen(cover.darker(130), 1.5 * u, Qt::SolidLine, Qt::RoundCap));
    for (const qreal y : {10.5, 13.5, 16.5}) p.drawLine(QPointF(13 * u, y * u), QPointF(21 * u, y * u));
    return pixmap;
}

QIcon ProgramIcon()
{
    QIcon icon;
    // Several rendered sizes let QIcon pick the closest one instead of scaling a single pixmap.
    for (const int size : {16, 22, 32, 48, 64}) icon.addPixmap(ProgramPixmap(size));
    return icon;
}

// Base widths in pixels; ColumnWidth scales them to the font in use.
const int TJournalModel::ColumnWidths[ShownColumns] = {60, 120, 70, 150, 150};

int TJournalModel::ColumnWidth(int column, const QFontMetrics& metrics)
{
    // The widths were made for a font whose date-and-time text takes about 100 pixels.
    constexpr int classicDateWidth = 100;
    // The scale never drops below 1. For example, a date text of 130 pixels gives 1.3, so the date
    // column becomes 156, while a narrower font keeps the base widths.
    const double scale = std::max(1.0, metrics.horizontalAdvance(QStringLiteral("05.12.2026 09:12:00")) /
                                           double(classicDateWidth));
    return int(std::lround(ColumnWidths[column] * scale));
}

TJournalModel::TJournalModel(TJournalList& list, QObject* parent)
    : QAbstractTableModel(parent), m_list(list) {}

int TJournalModel::rowCount(const QModelIndex& parent) const
{
    // The model is a flat table: a valid parent has no rows.
    return parent.isValid() ? 0 : m_list.count();
}

int TJournalModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ShownColumns;
}

QVariant TJournalModel::data(const QModelIndex& index, int role) const
{
    // A row index past the list's end gives an empty value instead of reading outside the list.
    if (!index.isValid() || index.row() >= m_list.count()) return {};
    const TJournalRow& row = m_list.row(index.row());
    if (role == Qt::DisplayRole) return m_list.Text(row, index.column());
    if (role == Qt::DecorationRole && index.column() == ColStatus) {
        // A row with no image that is not playing shows no decoration at all.
        if (row.image == JournalImage::None && !row.playing) return {};
        return JournalIcon(row.image, row.playing);
    }
    return {};
}

QVariant TJournalModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only horizontal display titles are given; the vertical header and other roles are empty.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ShownColumns)
        return {};
    return QString::fromUtf8(ColumnTitles[section]);
}

void TJournalModel::sort(int column, Qt::SortOrder order)
{
    // The layout signals enclose the reordering, so views drop their geometry once and take the
    // moved persistent indexes back afterwards.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The selection and the current row stay on their messages, wherever these are sorted to.
    const QModelIndexList before = persistentIndexList();
    QStringList files;
    files.reserve(before.size());
    for (const QModelIndex& index : before) files << m_list.row(index.row()).msgFile();
    m_list.Sort(column, order == Qt::DescendingOrder);
    if (!before.isEmpty()) {
        QHash<QString, int> rowOf;
        rowOf.reserve(m_list.count());
        for (int i = 0; i < m_list.count(); ++i) rowOf.insert(m_list.row(i).msgFile(), i);
        QModelIndexList after;
        after.reserve(before.size());
        // Each persistent index moves to the new row of its message file and keeps its column.
        for (qsizetype i = 0; i < before.size(); ++i) after << index(rowOf.value(files[i]), before[i].column());
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TJournalModel::RowChanged(int row)
{
    // The whole row, from column 0 to the last column, is signalled; a row outside the list is
    // ignored.
    if (row >= 0 && row < m_list.count()) emit dataChanged(index(row, 0), index(row, ShownColumns - 1));
}
