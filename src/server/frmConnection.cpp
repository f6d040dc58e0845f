/*
 * Builds and drives the call window of one connection. The constructor lays out the three lamps,
 * the key display, the caller and line labels, a toolbar of buttons and four status panels. It
 * then follows the connection's ConnectionState: each changed signal rewrites every widget through
 * updateFromState, and popupRequested shows and raises the window. The buttons only forward to
 * TfrmConnection slots. The layout is loaded by TOutfitSaver at construction and saved on every
 * hide and in the destructor. AttachConnectionWindows makes one window per created connection and
 * deletes it together with that connection.
 */
#include "server/frmConnection.h"

#include "call/Connection.h"
#include "server/Main.h"
#include "ui/OutfitSaver.h"

#include <QAction>
#include <iterator>
#include <numeric>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QString FormName = QStringLiteral("frmConnection");
// Minimum widths of the four status bar panels in pixels. Only panel 0 stretches, and their sum
// plus a margin sets the window's minimum width.
constexpr int PanelWidths[4] = {200, 100, 100, 50};

// A status lamp: its colour when lit (enabled), grey and dim when dark.
QLabel* lamp(const QString& text, const QString& colour, QWidget* parent)
{
    // The :disabled rule in the style sheet is what makes a lamp look dark, so updateFromState
    // switches a lamp by enabling or disabling it, never by changing its text or colour.
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    // Twice the line height keeps the lamp a visible block even with short text.
    label->setMinimumHeight(label->fontMetrics().height() * 2);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: black; border: 1px solid #606060;"
                                        " border-radius: 3px; padding: 2px 8px; }"
                                        "QLabel:disabled { background: #d8d8d8; color: #909090;"
                                        " border-color: #b0b0b0; }")
                             .arg(colour));
    return label;
}

QLabel* boldCentred(QWidget* parent)
{
    auto* label = new QLabel(parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    // Selectable so that a caller's number can be copied with the mouse.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

TfrmConnectionWindow::TfrmConnectionWindow(TfrmConnection& connection, QWidget* parent)
    : QMainWindow(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_connection(connection)
{
    // FormName both names the object and keys the layout that TOutfitSaver loads and saves.
    setObjectName(FormName);
    setMinimumHeight(MinimumHeight);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    auto* panelStatus = new QWidget(central);
    auto* statusLayout = new QVBoxLayout(panelStatus);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    auto* lamps = new QHBoxLayout;
    lbAktiv = lamp(QStringLiteral("aktiv"), QStringLiteral("#32cd32"), panelStatus);
    lbVerbindung = lamp(QStringLiteral("Verbindung"), QStringLiteral("#ffeb3b"), panelStatus);
    lbAufnahme = lamp(QStringLiteral("Aufnahme"), QStringLiteral("#ff4040"), panelStatus);
    // Equal stretch of 1 makes the three lamps share the width evenly.
    for (QLabel* label : {lbAktiv, lbVerbindung, lbAufnahme}) lamps->addWidget(label, 1);
    statusLayout->addLayout(lamps);
    lbDTMF = new QLabel(panelStatus);
    lbDTMF->setAlignment(Qt::AlignCenter);
    // One line plus padding reserves the space while no keys have been pressed yet, so the layout
    // does not jump when the first key arrives.
    lbDTMF->setMinimumHeight(lbDTMF->fontMetrics().height() + 8);
    lbDTMF->setFrameShape(QFrame::StyledPanel);
    statusLayout->addWidget(lbDTMF);
    layout->addWidget(panelStatus);

    auto* panelInfo = new QWidget(central);
    auto* info = new QGridLayout(panelInfo);
    info->setContentsMargins(0, 6, 0, 0);
    lbCallingNumber = boldCentred(panelInfo);
    lbAddInfo = new QLabel(panelInfo);
    lbAddInfo->setAlignment(Qt::AlignCenter);
    lbCalledNumber = boldCentred(panelInfo);
    info->addWidget(new QLabel(QStringLiteral("Anrufer:"), panelInfo), 0, 0);
    info->addWidget(lbCallingNumber, 1, 0);
    info->addWidget(lbAddInfo, 2, 0);
    info->addWidget(new QLabel(QStringLiteral("auf Leitung:"), panelInfo), 3, 0);
    info->addWidget(lbCalledNumber, 4, 0);
    layout->addWidget(panelInfo);
    layout->addStretch(1);
    setCentralWidget(central);

    toolbarButtons = new QToolBar(QStringLiteral("Schaltflächen"), this);
    toolbarButtons->setObjectName(QStringLiteral("toolbarButtons"));
    toolbarButtons->setMovable(false);
    toolbarButtons->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Each button's action is connected to a member of the connection, so the window itself never
    // acts on the call.
    btAnnehmen = addButton(QStringLiteral("&AB starten"), QStringLiteral("Zerizevizudirazo starten"),
                           &TfrmConnection::btAnnehmenClick);
    btAuflegen = addButton(QStringLiteral("Auflegen"), QStringLiteral("Gespräch beenden"), &TfrmConnection::Hangup);
    toolbarButtons->addSeparator();
    btParken = addButton(QStringLiteral("&Parken"), QStringLiteral("Gespräch parken"), &TfrmConnection::btParkenClick);
    btMithoeren = addButton(QStringLiteral("&Hören aus"), QStringLiteral("Mithören an/aus"),
                            &TfrmConnection::btMithoerenClick);
    btTelefonModus = addButton(QStringLiteral("&Sprechen aus"), QStringLiteral("Mikrofon an/aus"),
                               &TfrmConnection::btTelefonModusClick);
    // The toolbar lies between the status panel and the caller, as one column of the window.
    layout->insertWidget(1, toolbarButtons);

    // Panel 0 gets stretch 1 and takes the spare width; panels 1 and 2 are centred, panel 3 is
    // left-aligned.
    for (int i = 0; i < 4; ++i) {
        statusPanels[i] = new QLabel(this);
        statusPanels[i]->setMinimumWidth(PanelWidths[i]);
        statusPanels[i]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        if (i == 1 || i == 2) statusPanels[i]->setAlignment(Qt::AlignCenter);
        statusBar()->addWidget(statusPanels[i], i == 0 ? 1 : 0);
    }
    statusBar()->setSizeGripEnabled(true);
    statusBar()->setStyleSheet(QStringLiteral("QStatusBar::item { border: none; }")); // the panels frame themselves

    // Wide enough for the four status panels side by side, with their spacing and the size grip.
    setMinimumWidth(std::accumulate(std::begin(PanelWidths), std::end(PanelWidths), 0) + 48);
    // Default size; a saved layout loaded next may replace it, within the minimums set above.
    resize(minimumWidth(), MinimumHeight);
    TOutfitSaver(FormName).Load(*this);

    // There are no partial updates: any change repaints every widget from the state.
    connect(&connection.State, &ConnectionState::changed, this, &TfrmConnectionWindow::updateFromState);
    // Also brings a hidden window back and gives it focus, independently of windowVisible.
    connect(&connection.State, &ConnectionState::popupRequested, this, [this] {
        show();
        raise();
        activateWindow();
    });
    // Matches the state as it is now, before the first changed signal arrives.
    updateFromState();
}

TfrmConnectionWindow::~TfrmConnectionWindow()
{
    TOutfitSaver(FormName).Save(*this);
}

QToolButton* TfrmConnectionWindow::addButton(const QString& caption, const QString& hint,
                                             void (TfrmConnection::*action)())
{
    QAction* act = toolbarButtons->addAction(caption);
    act->setToolTip(hint);
    act->setStatusTip(hint);
    connect(act, &QAction::triggered, &m_connection, action);
    // The toolbar's button for the action has that action as its defaultAction, which is what
    // updateFromState uses to change visibility, enabling and text.
    return qobject_cast<QToolButton*>(toolbarButtons->widgetForAction(act));
}

void TfrmConnectionWindow::updateFromState()
{
    const ConnectionState& s = m_connection.State;
    setWindowTitle(s.caption());
    lbAktiv->setEnabled(s.aktiv());
    lbVerbindung->setEnabled(s.verbindung());
    lbAufnahme->setEnabled(s.aufnahme());
    lbDTMF->setText(s.keys());
    lbCallingNumber->setText(s.caller());
    lbCalledNumber->setText(s.line());
    for (int i = 0; i < 4; ++i) statusPanels[i]->setText(s.panel(i));
    // Annehmen and Auflegen are hidden rather than disabled, so the toolbar shrinks; the other
    // buttons stay in place and grey out.
    btAnnehmen->defaultAction()->setVisible(s.annehmenVisible());
    btAuflegen->defaultAction()->setVisible(s.auflegenVisible());
    btParken->defaultAction()->setEnabled(s.parkenEnabled());
    btMithoeren->defaultAction()->setEnabled(s.mithoerenEnabled());
    btMithoeren->defaultAction()->setText(s.mithoerenCaption());
    btTelefonModus->defaultAction()->setEnabled(s.sprechenEnabled());
    btTelefonModus->defaultAction()->setText(s.sprechenCaption());
    // Done last, so a window that appears already shows the current content.
    setVisibleFromState(s.windowVisible());
}

void TfrmConnectionWindow::setVisibleFromState(bool visible)
{
    // A repeated request for the current state does nothing, so the layout is saved only once per
    // hide.
    if (visible == isVisible()) return;
    if (visible) {
        show();
    } else {
        // Saved before hiding, while the geometry is still that of the visible window.
        TOutfitSaver(FormName).Save(*this);
        hide();
    }
}

void AttachConnectionWindows(TfrmRufwart& server)
{
    // The server is the context, so this handler ends with the server. Each window has no parent
    // and is a top-level window of its own.
    QObject::connect(&server, &TfrmRufwart::connectionCreated, &server, [](TfrmConnection* connection) {
        auto* window = new TfrmConnectionWindow(*connection);
        // The window holds its connection by reference, so it must not outlive it. Deleting the
        // window when the connection is destroyed keeps that rule.
        QObject::connect(connection, &QObject::destroyed, window, [window] { delete window; });
    });
}
