#pragma once
// The journal's rows as the list view shows them, and the window's images.
#include "journal/jrnlist.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QIcon>

// The window's image list: the row images by index (JournalImage; the group nodes of the tree carry
// image 1 as well), and the image of the tree's root, a folder of all groups.
QIcon JournalIcon(int image, bool playing = false);
QIcon RootGroupIcon();
// The journal program's own icon, at one size: a book of messages.
QPixmap ProgramPixmap(int size);
QIcon ProgramIcon();

class TJournalModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TJournalModel(TJournalList& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void RowChanged(int row);

    // The column widths the list starts with: the classic pixel widths (60, 120, 70, 150, 150), made
    // wider in the proportion of the font in use to the small font they were made for.
    static const int ColumnWidths[ShownColumns];
    static int ColumnWidth(int column, const QFontMetrics& metrics);

private:
    TJournalList& m_list;
};
