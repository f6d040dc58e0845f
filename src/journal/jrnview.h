#pragma once
// The journal's rows as the list view shows them, and the window's images.
#include "journal/jrnlist.h"

#include <QAbstractTableModel>
#include <QIcon>

// The window's image list: the row images by index (JournalImage), and the groups' image in the tree.
QIcon JournalIcon(int image, bool playing = false);
QIcon GroupIcon(bool root);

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

    static const int ColumnWidths[ShownColumns];

private:
    TJournalList& m_list;
};
