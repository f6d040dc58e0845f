#pragma once
// The call connection: the server's handler of one B channel, with its own CAPI application. It
// decides whether to take an offered call, counts the ring delay down, answers, plays the greeting
// queue, records the caller, routes keys to the remote inquiry and, at the end of the call, keeps or
// removes the message and tells the server. Its window only displays State.
#include "call/ConnectionState.h"
#include "capi/Capi20Ext.h"
#include "store/MessageOwner.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

class ConnectionHost;
class TEinstellungenAllgemein;
class TMSN;
class TMSNGruppen;
class TNachricht;
class TTeilnehmer;
class TWave;

// Play-list entries that are commands, not greeting files.
namespace PlayToken {
inline const QString Aufnahme = QStringLiteral("[Aufnahme]");
inline const QString AufnahmeEnde = QStringLiteral("[Aufnahme:Ende]");
inline const QString Close = QStringLiteral("[Close]");
inline const QString AuflegenSave = QStringLiteral("[Auflegen:Save]");
inline const QString AuflegenNoSave = QStringLiteral("[Auflegen:NoSave]");
} // namespace PlayToken

class TfrmConnection : public QObject {
    Q_OBJECT
public:
    // Clears the window's state, loads the general settings and registers with CAPI.
    TfrmConnection(ConnectionHost& host, const QString& caption = QStringLiteral("Rufwart"),
                   QObject* parent = nullptr);
    // Hides the window and releases the CAPI application if it is registered.
    ~TfrmConnection() override;
    TfrmConnection(const TfrmConnection&) = delete;
    TfrmConnection& operator=(const TfrmConnection&) = delete;

    // Registration and LISTEN; false (after the error box) when CAPI refused the application.
    bool StartCapi();
    // Clears a call still up, then releases the application.
    bool StopCapi();

    // The CAPI events.
    void CapiConnectInd(TCapi20Ext* sender, const TMsgConnectIndNew& msg);
    void tmrAnrufAnnahmeTimer();
    void CapiConnectB3Ind(TCapi20Ext* sender, PMsgConnectB3Ind msg);
    void CapiConnectB3ActiveInd(TCapi20Ext* sender, PMsgConnectB3ActiveInd msg);
    void CapiDataB3Ind(TCapi20Ext* sender, PMsgDataB3Ind msg);
    void CapiFacilityInd(TCapi20Ext* sender, PMSGFacilityInd msg);
    void CapiDataB3Conf(TCapi20Ext* sender, PMsgDataB3Conf msg);
    void CapiDisconnectInd(TCapi20Ext* sender, PMsgDisconnectInd msg);

    // The window's buttons.
    void btAnnehmenClick(); // "AB starten": answer at the next tick
    void Hangup();          // "Auflegen", and the remote inquiry's lock-out
    void btParkenClick();   // suspend the call on the bus
    void btMithoerenClick();
    void btTelefonModusClick();
    // A microphone block (unsigned 8-bit, 8 kHz) for the caller while speaking mode is on.
    void SendMicrophone(const quint8* data, int size);

    // The server moved the sound card: to this call (true) or away from it.
    void MonitoringChanged(bool hasSoundCard);

    // The remote inquiry: keys from the caller, in order.
    void HandleKeys(const QString& keys);

    // The playback queue and the recording.
    void Pump();
    int FillBlock(int buffer);
    void RecordBlock(const quint8* data, int length);

    // True while a call is between CONNECT_IND and its end.
    bool HasCall() const { return Nachricht != nullptr; }
    ConnectionHost& host() const { return m_host; }

    // The ring-delay timer's tick; tests set a long one and call the handler themselves.
    void setRingTickInterval(int milliseconds) { tmrAnrufAnnahme.setInterval(milliseconds); }
    // The pause between release and new registration after a call (CapiInitAfterConnect).
    int ReinitDelayMs = 1000;

    TCapi20Ext Capi;
    QTimer tmrAnrufAnnahme;
    int tmrAnrufAnnahmeTag = 0; // seconds still to ring
    std::unique_ptr<TEinstellungenAllgemein> Einstellungen;
    std::unique_ptr<TMSNGruppen> Optionen;
    TMSN* MSNGruppe = nullptr;
    TTeilnehmer* Teilnehmer = nullptr;
    std::unique_ptr<TNachricht> Nachricht;
    TMsgConnectIndNew ConnectInd;
    QStringList PlayList;
    struct DataBuffer {
        QByteArray Data;  // maxBDataLen bytes; CAPI reads them until the block is confirmed
        int BusyLength = 0; // 0: free, else the length of the block CAPI holds
    };
    std::vector<DataBuffer> DataBuffers;
    std::unique_ptr<TWave> PlayWave;
    std::unique_ptr<TWave> RecWave;
    int FernabfrageStatus = 0;
    quint8 DTMFPause = 0;
    bool Monitoring = false;
    int SpeakTag = 0; // "Sprechen": 1 speaking mode on, 0 off
    ConnectionState State;

signals:
    // The end-of-call step has run (message kept or removed); for the server and tests.
    void callEnded();

private:
    void ignoreCall(const TMsgConnectIndNew& msg);
    bool isDuplicate(const TMsgConnectIndNew& msg);
    bool findSettings(const TMsgConnectIndNew& msg);
    void showCall();
    void startCountdown();
    void answer();
    void keysReceived(const QString& keys);
    void detectSoftwareKey(PMsgDataB3Ind msg);
    bool recordingLimitReached() const;
    void stopRecordingAtLimit();
    void EndOfCall(quint16 reason);
    bool retained(quint16 reason);
    void lineLost();
    QString greeting(const QString& name, const QString& callerName) const;
    QString callerName() const;
    bool executeToken(const QString& token);
    static bool isHangupToken(const QString& entry);
    bool blocksInFlight() const;
    void startRecordingToken();
    void sendBlock(int buffer, int length);
    void allocateBuffers();
    void freeBuffers();
    bool softwareDtmf() const;
    void logError(const QString& text) const;

    // The remote inquiry, one handler per state.
    QString inquiryGreeting(const QString& name) const;
    void say(const QString& prompt = {});
    void inquiryIdle(const QString& keys);
    void inquiryCode(const QString& keys);
    void enterMainMenu();
    void inquiryMainMenu(const QString& keys);
    void inquiryMessageMenu(const QString& keys);
    void inquiryConfigMenu(const QString& keys);
    void inquiryGreetingRecorded();
    void inquiryNewCode(const QString& keys);
    void inquiryNewCodeAgain(const QString& keys);
    QStringList inquiryGroups() const;
    QStringList sortedMessages() const;
    void queueMessages(bool onlyNew);
    void deleteMessages();
    bool saveGroupChange(const std::function<void(TMSN&)>& change);
    QString greetingRecordingFile() const;
    void finishGreetingRecording(bool keep);

    ConnectionHost& m_host;
    QString m_installDir;
    bool m_stopping = false;   // StopCapi is waiting for the line to clear
    bool m_lockedOut = false;  // a wrong code too often: the call is being cleared
    bool m_clearing = false;   // the clearing has been asked for: nothing more is sent
    QString m_greetingTarget;  // the greeting a recording by phone replaces once ended with a key
    bool m_greetingIsNew = false; // the group had no main greeting; the new one is entered
    bool m_greetingStarted = false; // this call opened the greeting's recording file
    TMessageOwner m_owner;          // the message's recording, held while the call records it
};
