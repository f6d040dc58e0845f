/*
 * Builds the period dialog and keeps its line edit and week table in step. Typing runs
 * edZeitraumChange, which reads the text into m_grid and repaints the cells. A left-button drag on
 * the table's viewport is caught by eventFilter, changes m_grid, and gridChanged writes the grid's
 * text back into the edit. A new "Einteilung:" replaces m_grid with a grid of that slot size,
 * rebuilds the rows and reads the unchanged text into it again. Execute copies the text into the
 * period only when the dialog closes with OK.
 */
#include "options/frmZeitraum.h"

#include "config/Tools.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The slot sizes of "Einteilung:", in the order of ZeitraumGrid::SlotSizes.
const char16_t* const slotNames[] = {u"1 Std", u"30 min", u"15 min", u"5 min"};
// The background of cells that m_grid marks; unmarked cells get an empty brush, so they show the
// table's default.
const QColor markedColor(Qt::blue);

} // namespace

TfrmZeitraum::TfrmZeitraum(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Zeitraum eingeben"));

    QStringList dayNames;
    // Days are numbered from 1, as in cellAt and m_grid.isMarked. The same names head the columns
    // and fill the format hint.
    for (int day = 1; day <= ZeitraumGrid::Days; ++day) dayNames.append(ShortDayName(day));
    auto* hint = new QLabel(QStringLiteral("Format: \"Tag[-Tag] hh:mm-hh:mm[,...]\" mit Tag=%1").arg(dayNames.join(',')));
    auto* label = new QLabel(QStringLiteral("Zeitraum:"));
    edZeitraum = new QLineEdit;
    label->setBuddy(edZeitraum);

    btOK = new QPushButton(QStringLiteral("OK"));
    btOK->setToolTip(QStringLiteral("wenn Zeitbereich korrekt, dann Änderungen speichern"));
    btOK->setDefault(true);
    btAbbruch = new QPushButton(QStringLiteral("Abbruch"));
    btAbbruch->setToolTip(QStringLiteral("Änderungen nicht speichern"));

    // Created without rows: rebuildRows adds them once m_grid's row count is known.
    sgWoche = new QTableWidget(0, ZeitraumGrid::Days);
    sgWoche->setToolTip(QStringLiteral("Klicken und Ziehen, um Zeitbereiche einzustellen"));
    sgWoche->setHorizontalHeaderLabels(dayNames);
    sgWoche->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    sgWoche->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    sgWoche->verticalHeader()->setMinimumSectionSize(1);
    sgWoche->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgWoche->setSelectionMode(QAbstractItemView::NoSelection);
    sgWoche->setFocusPolicy(Qt::NoFocus);
    // Presses, releases and moves over the cells go to eventFilter. Mouse tracking delivers moves
    // without a held button, so the status bar can follow the pointer.
    sgWoche->viewport()->installEventFilter(this);
    sgWoche->viewport()->setMouseTracking(true);

    btKleiner = new QToolButton;
    btKleiner->setText(QStringLiteral("−"));
    btKleiner->setToolTip(QStringLiteral("verkleinern, so daß alles sichtbar ist"));
    btGroesser = new QToolButton;
    btGroesser->setText(QStringLiteral("+"));
    btGroesser->setToolTip(QStringLiteral("vergrößern"));
    auto* einteilung = new QLabel(QStringLiteral("Einteilung:"));
    cbEinteilung = new QComboBox;
    for (const char16_t* name : slotNames) cbEinteilung->addItem(QString::fromUtf16(name));
    einteilung->setBuddy(cbEinteilung);
    sbStatus = new QStatusBar;
    sbStatus->setSizeGripEnabled(false);

    auto* top = new QGridLayout;
    top->addWidget(hint, 0, 0, 1, 3);
    top->addWidget(label, 1, 0);
    top->addWidget(edZeitraum, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btOK);
    buttons->addWidget(btAbbruch);
    top->addLayout(buttons, 1, 2);
    top->setColumnStretch(1, 1);

    auto* tools = new QHBoxLayout;
    tools->addWidget(btKleiner);
    tools->addWidget(btGroesser);
    tools->addSpacing(12);
    tools->addWidget(einteilung);
    tools->addWidget(cbEinteilung);
    tools->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(sgWoche, 1);
    layout->addLayout(tools);
    layout->addWidget(sbStatus);
    layout->setContentsMargins(9, 9, 9, 0);

    connect(edZeitraum, &QLineEdit::textEdited, this, &TfrmZeitraum::edZeitraumChange);
    connect(cbEinteilung, &QComboBox::currentIndexChanged, this, &TfrmZeitraum::cbEinteilungChange);
    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btAbbruch, &QPushButton::clicked, this, &QDialog::reject);
    connect(btKleiner, &QToolButton::clicked, this, &TfrmZeitraum::fitRows);
    // Doubles the current row height, which zoom caps at four times the base height. With a 14 px
    // font, rows go from 20 px to 40 and 80 px, then stay at 80.
    connect(btGroesser, &QToolButton::clicked, this,
            [this] { zoom(sgWoche->verticalHeader()->defaultSectionSize() * 2); });

    // Rows have to exist before any text is read into the grid. The call below sends the empty
    // text through the same path as typing, so OK's state and the cells agree with the edit from
    // the start.
    rebuildRows();
    edZeitraumChange(QString());
    // Tall enough for the 24 rows of the hourly grid.
    const int rowsHeight = sgWoche->horizontalHeader()->sizeHint().height() +
                           m_grid.rows() * sgWoche->verticalHeader()->defaultSectionSize() + 2 * sgWoche->frameWidth();
    // The layout's own height hint, with the table's hint replaced by the full height of all its
    // rows, so the first grid needs no scrolling; the width is fixed at 560.
    resize(560, sizeHint().height() - sgWoche->sizeHint().height() + rowsHeight);
}

QString TfrmZeitraum::text() const
{
    return edZeitraum->text();
}

void TfrmZeitraum::setText(const QString& text)
{
    edZeitraum->setText(text);
    // QLineEdit::setText does not emit textEdited, so the grid has to be updated by hand here.
    edZeitraumChange(text);
}

void TfrmZeitraum::setSlotsPerHour(int slotsPerHour)
{
    // A value not in SlotSizes leaves the division as it is. A new index emits
    // currentIndexChanged, which rebuilds the grid through cbEinteilungChange; setting the index
    // that is already current emits nothing.
    const auto* found = std::find(std::begin(ZeitraumGrid::SlotSizes), std::end(ZeitraumGrid::SlotSizes), slotsPerHour);
    if (found != std::end(ZeitraumGrid::SlotSizes))
        cbEinteilung->setCurrentIndex(int(found - std::begin(ZeitraumGrid::SlotSizes)));
}

void TfrmZeitraum::edZeitraumChange(const QString& text)
{
    // An invalid text clears the grid; only a valid one can be confirmed.
    btOK->setEnabled(TextToGrid(text, m_grid));
    paintCells();
    scrollToMarked();
}

void TfrmZeitraum::scrollToMarked()
{
    sgWoche->doItemsLayout(); // the scroll range of freshly built rows
    // Scans row by row, so the topmost marked row wins whatever its day. Within that row the
    // leftmost day wins.
    for (int row = 0; row < m_grid.rows(); ++row)
        for (int day = 1; day <= ZeitraumGrid::Days; ++day)
            if (m_grid.isMarked(day, row)) {
                sgWoche->scrollToItem(sgWoche->item(row, day - 1), QAbstractItemView::PositionAtTop);
                return;
            }
}

void TfrmZeitraum::cbEinteilungChange(int index)
{
    // QComboBox reports -1 when it has no current item; that and any index beyond SlotSizes are
    // ignored.
    if (index < 0 || index >= int(std::size(ZeitraumGrid::SlotSizes))) return;
    // The new grid starts without the old marks; the kept text marks it again.
    m_grid = ZeitraumGrid(ZeitraumGrid::SlotSizes[index]);
    rebuildRows();
    // The result is ignored because OK's state depends only on the text, which has not changed.
    TextToGrid(text(), m_grid);
    paintCells();
    scrollToMarked();
}

void TfrmZeitraum::rebuildRows()
{
    // clearContents deletes the old items. Every cell then gets a fresh item that is only enabled,
    // so paintCells and scrollToItem always find one.
    sgWoche->clearContents();
    sgWoche->setRowCount(m_grid.rows());
    QStringList labels;
    for (int row = 0; row < m_grid.rows(); ++row) {
        labels.append(m_grid.rowLabel(row));
        for (int column = 0; column < ZeitraumGrid::Days; ++column) {
            auto* cell = new QTableWidgetItem;
            cell->setFlags(Qt::ItemIsEnabled);
            sgWoche->setItem(row, column, cell);
        }
    }
    sgWoche->setVerticalHeaderLabels(labels);
    // Each rebuild goes back to the base height of one text line plus 6 pixels and drops any zoom.
    zoom(fontMetrics().height() + 6);
}

void TfrmZeitraum::paintCells()
{
    for (int row = 0; row < m_grid.rows(); ++row)
        for (int day = 1; day <= ZeitraumGrid::Days; ++day)
            if (QTableWidgetItem* cell = sgWoche->item(row, day - 1))
                cell->setBackground(m_grid.isMarked(day, row) ? QBrush(markedColor) : QBrush());
}

void TfrmZeitraum::gridChanged()
{
    paintCells();
    const QString period = GridToText(m_grid);
    // textEdited is not emitted for this programmatic set, so it does not loop back into
    // edZeitraumChange. Here OK follows IsValidPeriod of the generated text instead of TextToGrid.
    edZeitraum->setText(period);
    btOK->setEnabled(IsValidPeriod(period));
}

void TfrmZeitraum::zoom(int rowHeight)
{
    // Heights stay between 1 pixel and four base row heights.
    sgWoche->verticalHeader()->setDefaultSectionSize(std::clamp(rowHeight, 1, 4 * (fontMetrics().height() + 6)));
}

void TfrmZeitraum::fitRows()
{
    // Shares the visible height among all rows: 480 px over 96 rows gives 5 px each. The inner max
    // keeps a grid without rows from dividing by zero.
    const int height = sgWoche->viewport()->height();
    zoom(std::max(1, height / std::max(1, m_grid.rows())));
}

bool TfrmZeitraum::cellAt(const QPoint& pos, int& day, int& row) const
{
    const QModelIndex index = sgWoche->indexAt(pos);
    // Off the cells, below the last row for example, indexAt gives an invalid index.
    if (!index.isValid()) return false;
    day = index.column() + 1;
    row = index.row();
    return true;
}

bool TfrmZeitraum::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != sgWoche->viewport()) return QDialog::eventFilter(watched, event);
    int day = 0;
    int row = 0;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Other buttons go on to the base filter without starting a drag.
        if (mouse->button() != Qt::LeftButton) break;
        if (cellAt(mouse->position().toPoint(), day, row)) {
            m_dragDay = day;
            m_dragRow = row;
        }
        // The press is consumed even off the cells, so the table never handles it. A press off the
        // cells leaves m_dragRow as it was, so normally -1 and the release does nothing.
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || m_dragRow < 0) break;
        if (cellAt(mouse->position().toPoint(), day, row)) {
            // The grid gets the press cell and the release cell. A release off the cells ends the
            // drag without a change.
            m_grid.drag(m_dragDay, m_dragRow, day, row);
            gridChanged();
        }
        // Reset so that a release with no cell press before it is ignored.
        m_dragRow = -1;
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (cellAt(mouse->position().toPoint(), day, row))
            sbStatus->showMessage(ShortDayName(day) + ' ' + m_grid.rowLabel(row));
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmZeitraum::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    edZeitraum->setFocus();
    // Scrolling needs the laid-out grid, which exists only now.
    QMetaObject::invokeMethod(this, &TfrmZeitraum::scrollToMarked, Qt::QueuedConnection);
}

bool Execute(Zeitraum& zeitraum, QWidget* parent)
{
    TfrmZeitraum dialog(parent);
    // On Abbruch or when the window is closed, the period is left untouched.
    dialog.setText(zeitraum.ZeitraumText());
    if (dialog.exec() != QDialog::Accepted) return false;
    zeitraum.SetZeitraumText(dialog.text());
    return true;
}
