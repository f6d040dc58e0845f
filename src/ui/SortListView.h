#pragma once
// A report-style list that sorts by the column whose title is clicked, each click toggling the
// direction (a new column starts descending), and keeps sort column, direction and column widths in
// the registry under "<layout key>\<form>\Other" for the next run. The model does the sorting.
#include <QString>
#include <QTreeView>

class TSortListView : public QTreeView {
    Q_OBJECT
public:
    TSortListView(QString otherKey, QWidget* parent = nullptr);

    int SortColumn() const { return m_column; } // -1: unsorted
    bool SortDescending() const { return m_descending; }
    // Sorts the model again as the settings say (after the model's rows changed).
    void Resort();

    void LoadSettings();
    void SaveSettings() const;

    // The row at the top of the visible area; -1 when the list is empty.
    int TopRow() const;
    // Scrolls so that row ends up at the top as far as the rows below allow.
    void ScrollToTop(int row);

private:
    void HeaderClicked(int column);

    QString m_key;
    int m_column = -1;
    bool m_descending = true;
};
