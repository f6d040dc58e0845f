#pragma once
// The week-grid dialog on which the user edits the period of a time-dependent greeting: a drag over
// the grid writes the text, a typed text marks the grid, and only a valid text can be confirmed.
#include "config/BreloZeitraum.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTableWidget;
class QToolButton;

class TfrmZeitraum : public QDialog {
    Q_OBJECT
public:
    explicit TfrmZeitraum(QWidget* parent = nullptr);

    QString text() const;
    // Shows the text and marks the grid from it, as typing it would.
    void setText(const QString& text);
    // 1, 2, 4 or 12 slots per hour, as "Einteilung:" offers them.
    void setSlotsPerHour(int slotsPerHour);
    const ZeitraumGrid& grid() const { return m_grid; }

    QLineEdit* edZeitraum = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btAbbruch = nullptr;
    QTableWidget* sgWoche = nullptr;
    QToolButton* btKleiner = nullptr;
    QToolButton* btGroesser = nullptr;
    QComboBox* cbEinteilung = nullptr;
    QStatusBar* sbStatus = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void edZeitraumChange(const QString& text);
    void cbEinteilungChange(int index);
    void rebuildRows();
    void paintCells();
    // The first marked row at the top, so a fine grid opens where the period is.
    void scrollToMarked();
    void gridChanged();
    void zoom(int rowHeight);
    void fitRows();
    // Day 1..7 and row of the cell under a viewport position; false outside the cells.
    bool cellAt(const QPoint& pos, int& day, int& row) const;

    ZeitraumGrid m_grid;
    int m_dragDay = 0;
    int m_dragRow = -1;
};

// Shows the period dialog on the period's text; true when it was closed with OK, and then the period
// holds the edited text.
bool Execute(Zeitraum& zeitraum, QWidget* parent = nullptr);
