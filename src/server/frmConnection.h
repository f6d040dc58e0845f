#pragma once
// The call window: a small tool window that shows one call connection's state (the three status
// lamps, the keys of the remote inquiry, caller and line, the status panels) and forwards its
// buttons to the connection. It decides nothing itself; it exists as long as its connection.
#include <QMainWindow>

class QLabel;
class QToolBar;
class QToolButton;
class TfrmConnection;
class TfrmRufwart;

class TfrmConnectionWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int MinimumHeight = 275;

    explicit TfrmConnectionWindow(TfrmConnection& connection, QWidget* parent = nullptr);
    ~TfrmConnectionWindow() override; // keeps the layout

    // panelStatus
    QLabel* lbAktiv = nullptr;
    QLabel* lbVerbindung = nullptr;
    QLabel* lbAufnahme = nullptr;
    QLabel* lbDTMF = nullptr;
    // toolbarButtons
    QToolBar* toolbarButtons = nullptr;
    QToolButton* btAnnehmen = nullptr;
    QToolButton* btAuflegen = nullptr;
    QToolButton* btParken = nullptr;
    QToolButton* btMithoeren = nullptr;
    QToolButton* btTelefonModus = nullptr;
    // panelInfo
    QLabel* lbCallingNumber = nullptr;
    QLabel* lbAddInfo = nullptr;
    QLabel* lbCalledNumber = nullptr;
    // statbarMain
    QLabel* statusPanels[4] = {};

    // Shows what the connection's state holds now.
    void updateFromState();

private:
    QToolButton* addButton(const QString& caption, const QString& hint, void (TfrmConnection::*action)());
    void setVisibleFromState(bool visible);

    TfrmConnection& m_connection;
};

// Gives each call connection the server makes a window of its own, which goes with the connection.
void AttachConnectionWindows(TfrmRufwart& server);
