// The server's windows: the tray menu, and the call window while a call rings and while the person
// at the PC speaks to the caller. The call is not real: its state is set as a call would set it.
#include "Shots.h"
#include "call/Connection.h"
#include "call/ConnectionHost.h"
#include "server/Main.h"
#include "server/RufwartTray.h"
#include "server/frmConnection.h"

#include <QMenu>

void ServerShots(Shots& shots)
{
    {
        TfrmRufwart server;
        TRufwartTray tray(server);
        tray.popupTrayEin->setChecked(true);
        shots.save(tray.popupTray, QStringLiteral("rufwart-menue"));
    }

    QuietConnectionHost host; // the call needs a server only to be told things
    TfrmConnection call(host);
    TfrmConnectionWindow window(call);
    ConnectionState& state = call.State;
    state.setCaller(QStringLiteral("Jürgen Müller (07119876543)"));
    state.setLine(QStringLiteral("Büro (4711)"));
    state.setWindowVisible(true);
    state.setAktiv(true);
    state.setVerbindung(true);
    state.resetButtons();
    state.setPanel(0, QStringLiteral("Anrufannahme in 12 sek."));
    window.updateFromState();
    window.show();
    settle(50);
    shots.save(window, QStringLiteral("anruf-klingelt"));

    state.setPanel(0, QString());
    state.showConnectedButtons(false);
    state.setAufnahme(true);
    state.setKeys(QStringLiteral("1234"));
    state.setCaptions(QStringLiteral("&Hören an"), QStringLiteral("&Sprechen an"));
    state.setSprechenEnabled(true);
    window.updateFromState();
    settle(50);
    shots.save(window, QStringLiteral("anruf-sprechen"));
    window.hide();
}
