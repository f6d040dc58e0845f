#pragma once
// The server's central object: switches the machine on and off with one call connection per usable
// B channel, keeps the tray's icon and tooltip, blinks Scroll Lock while new messages wait, hears the
// exchange notices, starts the journal and the configuration program, and sends the mail notices.
// It has no widgets: the tray (RufwartTray) only shows its state and forwards the menu.
#include "call/ConnectionHost.h"
#include "capi/Capi20Ext.h"
#include "ipc/Exchange.h"
#include "audio/EnhWave.h"
#include "server/AppExec.h"
#include "server/MailNotice.h"

#include <QHash>
#include <QObject>
#include <QRecursiveMutex>
#include <QTimer>
#include <memory>
#include <vector>

class TfrmRufwart : public QObject, public ConnectionHost {
    Q_OBJECT
public:
    // Tray icons, by resource name.
    static inline const QString IconActive = QStringLiteral("Active");
    static inline const QString IconOff = QStringLiteral("Off");
    static inline const QString IconStandbyMsg = QStringLiteral("Standby_Msg");
    static inline const QString IconStandbyNoMsg = QStringLiteral("Standby_NoMsg");

    explicit TfrmRufwart(QObject* parent = nullptr);
    // Frees the connections (each releases its application), closes the mailslot and leaves Scroll
    // Lock as it was found.
    ~TfrmRufwart() override;
    TfrmRufwart(const TfrmRufwart&) = delete;
    TfrmRufwart& operator=(const TfrmRufwart&) = delete;

    // The start-up steps. False when another server runs: the program ends then.
    bool Start();

    // The text of the server's text table under key ("AB", "TrayNeu", ...).
    static QString Texte(const QString& key);

    // ConnectionHost
    QList<TfrmConnection*> Connections() const override;
    void RefreshTray() override;
    void SendExchangeMessage(const QString& target, const QString& command, const QString& group) override;
    void StartJournal() override;
    void SendMailNotice(const QString& mailTo, const TNachricht& message, bool attach) override;
    void SetMonitoring(TfrmConnection* connection) override;
    void WriteSoundOutput(const QByteArray& samples) override;

    // The tray menu. "&Journal" and the icon's click start the journal and say in a box when it fails.
    void popupTrayOpenClick();
    void popupTrayEinClick();
    void popupTrayEigenschaftenClick();
    void popupBeendenClick();

    bool Ein() const { return m_ein; }                        // "&Ein" carries its check mark
    bool EigenschaftenEnabled() const { return m_eigenschaftenEnabled; }
    QString TrayIcon() const { return m_trayIcon; }
    QString TrayToolTip() const { return m_trayToolTip; }
    TfrmConnection* MonitoredConnection() const { return m_monitored; }
    // The sound input's data event: a microphone block for the monitored call.
    void WaveInData(const quint8* data, int size);

    // The blinker's tick: one Scroll Lock press.
    void tmrNeueNachrichtenTimer();

    // Set by the program: opens the options dialog modally; empty while there is none.
    std::function<void()> ShowOptions;

    int NeueNachrichten = 0;
    bool ScrollLockOn = false;
    QTimer tmrNeueNachrichten; // 500 ms
    TRufwartExchange ExchangeEndpoint;
    // Never registered; only asks the library about the card. Made anew while the library is not
    // loaded, so that a library installed (or found again) later is used.
    std::unique_ptr<TCapi20Ext> CapiDummy;
    TAppExec AppExec;
    TMailNotifier Mail;
    // The sound card, 8 kHz, 8 bits, mono: running only while a call has it.
    TEnhWaveIn WaveIn;
    TEnhWaveOut WaveOut;

signals:
    // Icon, tooltip or the check mark of "&Ein" changed.
    void trayChanged();
    // "&Beenden": the program's event loop is to end.
    void quitRequested();
    // A mail notice has been sent or has failed (for traces and tests).
    void mailNoticeDone(bool sent);
    // A failure nobody needs to answer, shown without waiting (the tray's balloon); already logged.
    void notice(const QString& text);
    // A call connection was made (switching on); its window, where there is a display, follows it.
    void connectionCreated(TfrmConnection* connection);

private:
    bool capiAvailable();
    bool launchJournal();
    void switchOn();
    void switchOff();
    void controllerLost(TfrmConnection* connection);
    void createDefaultGroupIfNone();
    void toggleScrollLock();
    int activeCalls() const;

    QRecursiveMutex m_critSect;
    std::vector<std::unique_ptr<TfrmConnection>> m_connections;
    TfrmConnection* m_monitored = nullptr;
    bool m_ein = false;
    bool m_eigenschaftenEnabled = true;
    bool m_lostHandled = false; // one switch-off per loss, however many connections notice it
    int m_activeShown = 0;      // active calls at the last RefreshTray
    QString m_trayIcon = IconOff;
    QString m_trayToolTip;
};
