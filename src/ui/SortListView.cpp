/*
 * Implements the clickable-header list. A header click updates column and direction, sorts the
 * model and saves at once. LoadSettings only restores the stored values, so Resort must follow it
 * to show them.
 */
#include "ui/SortListView.h"

#include "platform/Registry.h"

#include <QHeaderView>

TSortListView::TSortListView(QString otherKey, QWidget* parent)
    : QTreeView(parent), m_key(std::move(otherKey)) {
    setRootIsDecorated(false);
    setUniformRowHeights(true); // rows are measured once: a long list stays fast
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    header()->setStretchLastSection(false);
    connect(header(), &QHeaderView::sectionClicked, this, &TSortListView::HeaderClicked);
}

void TSortListView::HeaderClicked(int column)
{
    // The same column flips the direction and any other column starts descending: clicking column
    // 2 twice gives descending, then ascending.
    m_descending = column == m_column ? !m_descending : true;
    m_column = column;
    Resort();
    SaveSettings();
}

void TSortListView::Resort()
{
    // Without a model, or while m_column is -1, nothing is sorted and the indicator stays hidden.
    if (!model() || m_column < 0) return;
    const Qt::SortOrder order = m_descending ? Qt::DescendingOrder : Qt::AscendingOrder;
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(m_column, order);
    model()->sort(m_column, order);
}

void TSortListView::LoadSettings()
{
    const RegistryTree tree = RegistryFile::currentUser().read();
    bool ok = false;
    // The stored column counts only when it parses and lies within the current model's columns, so
    // this must run after the model is set; the direction is read only then and defaults to
    // descending.
    const int column = tree.readString(m_key, QStringLiteral("SortColumn")).value_or(QString()).toInt(&ok);
    if (ok && model() && column >= 0 && column < model()->columnCount()) {
        m_column = column;
        m_descending = tree.readString(m_key, QStringLiteral("SortDescending")).value_or("1") != "0";
    }
    for (int c = 0; model() && c < model()->columnCount(); ++c) {
        const int width =
            tree.readString(m_key, QStringLiteral("Width%1").arg(c)).value_or(QString()).toInt(&ok);
        // A width that is missing, unparsable or zero leaves the column's current width.
        if (ok && width > 0) setColumnWidth(c, width);
    }
}

void TSortListView::SaveSettings() const
{
    const int columns = model() ? model()->columnCount() : 0;
    // All values go in one update; widths are saved for the model's current columns, and none
    // without a model.
    RegistryFile::currentUser().update([&](RegistryTree& tree) {
        tree.writeString(m_key, QStringLiteral("SortColumn"), QString::number(m_column));
        tree.writeString(m_key, QStringLiteral("SortDescending"), m_descending ? "1" : "0");
        for (int c = 0; c < columns; ++c)
            tree.writeString(m_key, QStringLiteral("Width%1").arg(c), QString::number(columnWidth(c)));
    });
}

int TSortListView::TopRow() const
{
    // indexAt gives an invalid index, row -1, when no row lies under the top-left point.
    return indexAt(QPoint(1, 1)).row();
}

void TSortListView::ScrollToTop(int row)
{
    if (!model() || row < 0 || row >= model()->rowCount()) return;
    // Scrolling to the last row first means the second call scrolls back upward, so PositionAtTop
    // places row at the top unless too few rows follow it.
    scrollTo(model()->index(model()->rowCount() - 1, 0));
    scrollTo(model()->index(row, 0), QAbstractItemView::PositionAtTop);
}
