#pragma once
// The server's face on a desktop: the notification-area icon with its tooltip and the context menu.
// It only shows TfrmRufwart's state and forwards the menu; all decisions are the server's.
#include <QAction>
#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class TfrmRufwart;

class TRufwartTray : public QObject {
    Q_OBJECT
public:
    explicit TRufwartTray(TfrmRufwart& server, QObject* parent = nullptr);

    // The icon of a state: "Active", "Off", "Standby_Msg" or "Standby_NoMsg".
    static QIcon Icon(const QString& name);
    // One size of it (the program's icon on the desktop is "Standby_NoMsg").
    static QPixmap IconPixmap(const QString& name, int size);
    // Icon and menu as the server's state has them now.
    void update();

    QSystemTrayIcon TrayIcon;
    QMenu popupTray;
    QAction* popupTrayOpen = nullptr;
    QAction* popupTrayEin = nullptr;
    QAction* popupTrayEnde = nullptr;
    QAction* popupTrayHilfe = nullptr;
    QAction* popupInfo = nullptr;
    QAction* popupTrayEigenschaften = nullptr;

    // The icon was clicked, double-clicked or otherwise activated.
    void TrayIconClick(QSystemTrayIcon::ActivationReason reason);

private:
    void popupTrayHilfeClick();
    void popupInfoClick();

    TfrmRufwart& m_server;
    QElapsedTimer m_lastClick; // the last single click, while a double click may follow it
};
