// Taking a call, the ring delay, the B3 connection, received audio and keys, and the end of a call.
#include "call/Connection.h"

#include "audio/Alawwav.h"
#include "audio/Dtmf.h"
#include "call/ConnectionHost.h"
#include "config/ABConsts.h"
#include "config/EinstellungenTypes.h"
#include "config/MSNGruppen.h"
#include "config/Tools.h"
#include "platform/Dialogs.h"
#include "platform/SystemSound.h"
#include "store/CfgAnrufer.h"
#include "store/abNachricht.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr quint32 CipMask = 0x00010012; // speech, 3.1 kHz audio, telephony
constexpr quint16 ReasonNormalClearing = 0x3490;
constexpr quint16 ReasonAnsweredElsewhere = 0x349A; // non-selected user clearing
constexpr int StopWaitMs = 5000; // how long StopCapi waits for a call to clear
const QString Foreground = QStringLiteral("Foreground");
const QString Actualize = QStringLiteral("Actualize");

// The law of the call from the layer-1 protocol octet of the bearer capability.
quint8 sampleLawOf(const QByteArray& bc)
{
    if (bc.size() < 3) return 1;
    switch (quint8(bc[2]) & 0x1F) {
    case 2: return 0; // G.711 µ-law
    case 4: return 2; // G.721 ADPCM: no conversion known
    default: return 1;
    }
}

} // namespace

TfrmConnection::TfrmConnection(ConnectionHost& host, const QString& caption, QObject* parent)
    : QObject(parent), m_host(host), m_installDir(ABConsts::InstallDir())
{
    Capi.maxLogicalConnection = 1;
    Capi.maxBDataBlocks = 7;
    Capi.maxBDataLen = 1024;
    Capi.MsgModus = TGetMessageModus::gmThread;
    Capi.RaiseError = false;
    Capi.NationalPrefix = QStringLiteral("0");
    Capi.InternationalPrefix = QStringLiteral("00");
    Capi.OnConnectInd = [this](TCapi20Ext* c, const TMsgConnectIndNew& m) { CapiConnectInd(c, m); };
    Capi.OnConnectB3Ind = [this](TCapi20Ext* c, PMsgConnectB3Ind m) { CapiConnectB3Ind(c, m); };
    Capi.OnConnectB3ActiveInd = [this](TCapi20Ext* c, PMsgConnectB3ActiveInd m) { CapiConnectB3ActiveInd(c, m); };
    Capi.OnDataB3Ind = [this](TCapi20Ext* c, PMsgDataB3Ind m) { CapiDataB3Ind(c, m); };
    Capi.OnDisconnectInd = [this](TCapi20Ext* c, PMsgDisconnectInd m) { CapiDisconnectInd(c, m); };
    Capi.OnFacilityInd = [this](TCapi20Ext* c, PMSGFacilityInd m) { CapiFacilityInd(c, m); };
    Capi.OnDataB3Conf = [this](TCapi20Ext* c, PMsgDataB3Conf m) { CapiDataB3Conf(c, m); };
    Capi.OnConnectionLost = [this](TCapi20*) { lineLost(); };

    tmrAnrufAnnahme.setInterval(1000);
    connect(&tmrAnrufAnnahme, &QTimer::timeout, this, &TfrmConnection::tmrAnrufAnnahmeTimer);

    State.setCaption(caption);
    State.clearPanels();
    Einstellungen = std::make_unique<TEinstellungenAllgemein>(ABConsts::GeneralSettingsPath());
    StartCapi();
}

TfrmConnection::~TfrmConnection()
{
    State.setWindowVisible(false);
    if (State.aktiv()) StopCapi();
    // A call cut short by the program's end is still a call: keep what the rules keep.
    if (Nachricht) EndOfCall(0);
}

void TfrmConnection::logError(const QString& text) const
{
    AppendLog(ABConsts::ErrorLog(), text);
}

// ---------------------------------------------------------------------------------------------------
// Registration

bool TfrmConnection::StartCapi()
{
    Capi.setLogFile(Einstellungen->CapiCreateLogFile ? ABConsts::CapiTracePath() : QString());
    Capi.MsgModus = Einstellungen->CapiUsePolling ? TGetMessageModus::gmPolling : TGetMessageModus::gmThread;
    Capi.NationalPrefix = Einstellungen->NationalPrefix;
    Capi.InternationalPrefix = Einstellungen->InternationalPrefix;
    if (!Capi.Register()) {
        Dialogs::instance().error(QStringLiteral("CAPI-Registrierungsfehler!"), {Dialogs::Button::OK});
        return false;
    }
    allocateBuffers();
    Capi.ListenReq(0, CipMask, 0);
    State.setAktiv(true);
    return true;
}

bool TfrmConnection::StopCapi()
{
    if (Capi.GetConnectionState().testFlag(TCapiConnState::DConnect) && !Capi.ConnectionLost()) {
        m_stopping = true;
        Capi.DisconnectReq();
        // Other connections' events go on meanwhile; a line that never answers is given up.
        QEventLoop loop;
        QTimer check;
        const QDeadlineTimer deadline(StopWaitMs);
        connect(&check, &QTimer::timeout, &loop, [&] {
            if (!Capi.GetConnectionState().testFlag(TCapiConnState::DConnect) || Capi.ConnectionLost() ||
                deadline.hasExpired())
                loop.quit();
        });
        check.start(10);
        loop.exec();
        m_stopping = false;
    }
    // After a lost controller the application is gone with its connection: its release fails, and
    // that says nothing the loss has not said (or will say).
    if (!Capi.Release() && !Capi.ConnectionLost()) {
        Dialogs::instance().error(QStringLiteral("CAPI-RELEASE-Fehler"), {Dialogs::Button::OK});
        return false;
    }
    freeBuffers();
    State.setAktiv(false);
    State.setVerbindung(false);
    State.setAufnahme(false);
    return true;
}

void TfrmConnection::allocateBuffers()
{
    DataBuffers.assign(Capi.maxBDataBlocks, DataBuffer{QByteArray(int(Capi.maxBDataLen), '\0'), 0});
}

void TfrmConnection::freeBuffers()
{
    DataBuffers.clear();
}

// ---------------------------------------------------------------------------------------------------
// Taking a call

void TfrmConnection::ignoreCall(const TMsgConnectIndNew& msg)
{
    Capi.ConnectResp(1, 1, 1, 0, msg);
}

bool TfrmConnection::isDuplicate(const TMsgConnectIndNew& msg)
{
    const QList<TfrmConnection*> others = m_host.Connections();
    for (const TfrmConnection* other : others)
        if (other != this && other->Capi.Plci() == msg.PLCI) return true;
    TEinstellungenAllgemein settings(ABConsts::GeneralSettingsPath());
    if (!settings.CapiIgnoreCallFromToSameNumber) return false;
    // Idle connections have empty numbers: a call without either number counts as theirs.
    for (const TfrmConnection* other : others)
        if (other != this && other->Capi.CalledNumber() == msg.CalledPartyNumber &&
            other->Capi.CallingNumber() == msg.CallingPartyNumber)
            return true;
    return false;
}

void TfrmConnection::CapiConnectInd(TCapi20Ext*, const TMsgConnectIndNew& msg)
{
    // 1. The copy; a call without called number can still reach a group that lists "?".
    TMsgConnectIndNew ind = msg;
    if (ind.CalledPartyNumber.isEmpty()) ind.CalledPartyNumber = QStringLiteral("?");
    // 2. Another connection has the call already, or has a call between the same numbers.
    if (isDuplicate(msg)) {
        ignoreCall(msg);
        return;
    }
    // 3. The settings as they are now.
    Einstellungen->Load();
    if (!Einstellungen->CapiNoAlert) Capi.AlertReq();
    // 4.-6. Group, subscriber and caller; a number no group lists is not ours.
    if (!findSettings(ind)) {
        ignoreCall(msg);
        return;
    }
    // 7. The first message file.
    Nachricht->MSN = ind.CalledPartyNumber;
    Nachricht->Leitung = MSNGruppe->Name;
    Nachricht->Nummer = ind.CallingPartyNumber;
    Nachricht->SaveInGroup(MSNGruppe->Name);
    // 8.-10. Show the call and tell both programs.
    showCall();
    m_host.SendExchangeMessage(ABConsts::ServerName, Foreground, MSNGruppe->Name);
    m_host.SendExchangeMessage(ABConsts::JournalName, Foreground, MSNGruppe->Name);
    if (Einstellungen->RufUsePopup) {
        State.setWindowVisible(true);
        emit State.popupRequested();
        QCoreApplication::processEvents();
        if (!Nachricht) return; // the call ended meanwhile
    }
    // 11. Rejected calls are answered and cleared at once; the clearing ends them.
    if (Teilnehmer->Ablehnung) {
        Nachricht->Abgelehnt = true;
        Capi.ConnectResp(0, 1, 1, 0, ConnectInd);
        Capi.DisconnectReq();
        return;
    }
    // 12. Ring.
    if (Einstellungen->CapiNoAlert) Capi.AlertReq();
    startCountdown();
}

bool TfrmConnection::findSettings(const TMsgConnectIndNew& ind)
{
    Optionen = std::make_unique<TMSNGruppen>();
    Optionen->LoadGroups();
    const TMSNGruppen::Anruf anruf = Optionen->FindSubscriber(ind.CalledPartyNumber, ind.CallingPartyNumber);
    if (!anruf.Gruppe) {
        Optionen.reset();
        return false;
    }
    MSNGruppe = anruf.Gruppe;
    ConnectInd = ind;
    PlayWave.reset();
    Nachricht = std::make_unique<TNachricht>(m_installDir);
    Nachricht->SampleLaw = sampleLawOf(ind.BC);
    Teilnehmer = anruf.Teilnehmer;
    if (anruf.TeilnehmerGefunden) Nachricht->Anrufer = anruf.Name;
    if (Nachricht->Anrufer.isEmpty())
        Nachricht->Anrufer = TAnrufer(m_installDir).FindName(ind.CallingPartyNumber);
    return true;
}

void TfrmConnection::showCall()
{
    State.resetButtons();
    State.setLine(Nachricht->LineText());
    State.setCaller(Nachricht->CallerText());
    State.setKeys({});
    State.setPanel(1, Teilnehmer->NurAnsage ? QStringLiteral("Nur-Ansage-Modus") : QString());
    State.setPanel(2, Teilnehmer->Deaktiviert ? QStringLiteral("deaktiviert") : QString());
}

void TfrmConnection::startCountdown()
{
    if (!State.panel(2).isEmpty() || Teilnehmer->Deaktiviert)
        tmrAnrufAnnahmeTag = Teilnehmer->AutoAktiv;
    else if (Nachricht->CountNew(MSNGruppe->Name) > 0)
        tmrAnrufAnnahmeTag = Teilnehmer->AnnahmeMsgExistSek;
    else
        tmrAnrufAnnahmeTag = Teilnehmer->AnnahmeSek;
    tmrAnrufAnnahme.start();
}

void TfrmConnection::tmrAnrufAnnahmeTimer()
{
    tmrAnrufAnnahme.stop();
    if (!Nachricht || !Teilnehmer) return;
    if (tmrAnrufAnnahmeTag > 0) {
        State.setVerbindung(!State.verbindung());
        if (tmrAnrufAnnahmeTag % 3 == 0 && Teilnehmer->KlingelnAktiv) {
            const QString ring = Teilnehmer->Klingeln.isEmpty() ? MSNGruppe->Klingeln : Teilnehmer->Klingeln;
            if (QFileInfo(ring).isFile()) SystemSound::instance().playAsync(ring);
        }
        --tmrAnrufAnnahmeTag;
        State.setPanel(0, QStringLiteral("Anrufannahme in %1 sek.").arg(tmrAnrufAnnahmeTag));
        tmrAnrufAnnahme.start();
        return;
    }
    answer();
}

void TfrmConnection::answer()
{
    State.setPanel(0, {});
    PlayList.clear();
    PlayList << greeting(QStringLiteral("Hauptansage"), callerName())
             << greeting(QStringLiteral("Piepton"), callerName())
             << (Teilnehmer->NurAnsage ? PlayToken::AuflegenNoSave : PlayToken::Aufnahme);
    Capi.ConnectResp(0, 1, 1, 0, ConnectInd);
}

void TfrmConnection::btAnnehmenClick()
{
    tmrAnrufAnnahmeTag = 0;
}

// ---------------------------------------------------------------------------------------------------
// The connected call

void TfrmConnection::CapiConnectB3Ind(TCapi20Ext*, PMsgConnectB3Ind msg)
{
    Capi.ConnectB3Resp(0, msg);
}

void TfrmConnection::CapiConnectB3ActiveInd(TCapi20Ext*, PMsgConnectB3ActiveInd msg)
{
    Capi.ConnectB3ActiveResp(msg);
    const TCapiSuppServices services = Capi.SupportedServices();
    if (services.testFlag(TCapiSuppService::ssDTMF)) {
        // Start DTMF listen, tone and gap 40 ms, no digits.
        Capi.FacilityReq(1, QByteArray("\x01\x00\x28\x00\x28\x00\x00", 7));
    }
    State.showConnectedButtons(services.testFlag(TCapiSuppService::ssTerminalPortability));
    State.setVerbindung(true);
    m_host.RefreshTray();
    FernabfrageStatus = 0;
    DTMFPause = 0;
    State.setKeys({});
    if (!State.aufnahme()) Pump();
}

bool TfrmConnection::softwareDtmf() const
{
    return !Capi.SupportedServices().testFlag(TCapiSuppService::ssDTMF) || Einstellungen->CapiForceSoftDTMF;
}

void TfrmConnection::detectSoftwareKey(PMsgDataB3Ind msg)
{
    QString key;
    if (MSNGruppe && MSNGruppe->Enabled && Nachricht)
        key = DetectDtmf(msg->DataLength, msg->Data(), Nachricht->SampleLaw);
    if (key.isEmpty()) {
        if (DTMFPause < 255) ++DTMFPause; // a long silence must not wrap round to "no pause"
        return;
    }
    // A key held over several blocks counts once; the next needs a key-free block first.
    if (DTMFPause < 1) return;
    DTMFPause = 0;
    keysReceived(key);
}

void TfrmConnection::CapiDataB3Ind(TCapi20Ext*, PMsgDataB3Ind msg)
{
    const quint16 handle = msg->DataHandle, number = msg->Header.MsgNumber;
    if (softwareDtmf() && (!State.aufnahme() || FernabfrageStatus != 0)) detectSoftwareKey(msg);
    if (State.aufnahme() && Nachricht) {
        if (recordingLimitReached())
            stopRecordingAtLimit();
        else
            RecordBlock(msg->Data(), msg->DataLength);
    }
    const int result = Capi.DataB3Rsp(handle, number);
    if (result != 0)
        logError(QStringLiteral("Capi: Fehler bei DataB3Rsp (%1)").arg(CapiErrorText(result, false)));
}

bool TfrmConnection::recordingLimitReached() const
{
    return Teilnehmer && Nachricht->RecordingElapsed() > Teilnehmer->MaxDauer && SpeakTag == 0;
}

void TfrmConnection::stopRecordingAtLimit()
{
    State.setAufnahme(false);
    PlayList.clear();
    PlayList << greeting(QStringLiteral("Piepton"), callerName())
             << greeting(QStringLiteral("Endansage"), callerName()) << PlayToken::AuflegenSave;
    Pump();
}

void TfrmConnection::CapiFacilityInd(TCapi20Ext*, PMSGFacilityInd msg)
{
    Capi.FacilityRsp(msg);
    if (msg->FacilitySelector != 1 || Einstellungen->CapiForceSoftDTMF) return;
    const QString keys = QString::fromLatin1(CapiStructAt(reinterpret_cast<PCapiMsg>(msg), 14));
    if (!keys.isEmpty()) keysReceived(keys);
}

void TfrmConnection::keysReceived(const QString& keys)
{
    if (Nachricht) HandleKeys(keys);
}

void TfrmConnection::CapiDataB3Conf(TCapi20Ext*, PMsgDataB3Conf msg)
{
    if (msg->DataHandle < DataBuffers.size()) DataBuffers[msg->DataHandle].BusyLength = 0;
    // Nothing goes to a caller who is leaving a message; a caller in the remote inquiry hears every
    // prompt whole, even when the inquiry began during the recording.
    if (State.verbindung() && (!State.aufnahme() || FernabfrageStatus != 0)) Pump();
}

void TfrmConnection::Hangup()
{
    // Final: the clearing waits for the blocks in flight, and nothing the caller keys meanwhile
    // may put a new queue in its place.
    m_hangingUp = true;
    State.setAufnahme(false);
    PlayList = {PlayToken::Close, PlayToken::AuflegenSave};
    Pump();
}

// ---------------------------------------------------------------------------------------------------
// The end of a call

void TfrmConnection::CapiDisconnectInd(TCapi20Ext*, PMsgDisconnectInd msg)
{
    const quint16 reason = msg->Reason;
    Capi.DisconnectRsp(msg);
    tmrAnrufAnnahme.stop();
    State.setWindowVisible(false);
    EndOfCall(reason);
    if (m_stopping) return; // StopCapi releases the application itself
    if (Einstellungen->CapiInitAfterConnect) {
        StopCapi();
        QTimer::singleShot(ReinitDelayMs, this, [this] {
            if (!State.aktiv()) StartCapi(); // registers and listens again
        });
        return;
    }
    Capi.ListenReq(0, CipMask, 0);
}

void TfrmConnection::lineLost()
{
    // Nothing will clear the call any more: end it here so that the message and its recording stay.
    if (!Nachricht) return;
    tmrAnrufAnnahme.stop();
    State.setWindowVisible(false);
    EndOfCall(0);
}

bool TfrmConnection::retained(quint16 reason)
{
    if (Nachricht->Aufgenommen || Nachricht->Abgelehnt) return true;
    switch (MSNGruppe ? MSNGruppe->WhatSaveToJournal : 0) {
    case 1: return reason == ReasonNormalClearing;
    case 2:
        if (reason == ReasonAnsweredElsewhere) Nachricht->Entgegengenommen = true;
        return true;
    default: return false;
    }
}

void TfrmConnection::EndOfCall(quint16 reason)
{
    m_clearing = false;
    m_hangingUp = false;
    for (DataBuffer& buffer : DataBuffers) buffer.BusyLength = 0;
    PlayWave.reset();
    RecWave.reset(); // writes the recording's final header
    if (!m_greetingTarget.isEmpty()) {
        // The caller left in the middle of recording a greeting: the old greeting stays, and the
        // call is no message on account of that recording.
        finishGreetingRecording(false);
        if (Nachricht) Nachricht->Aufgenommen = Nachricht->Neu = false;
    }
    m_lockedOut = false;
    if (Monitoring) m_host.SetMonitoring(nullptr);
    State.setAufnahme(false);
    State.setVerbindung(false);
    State.clearPanels();
    SpeakTag = 0;
    MonitoringChanged(Monitoring);
    if (Nachricht) {
        Nachricht->StopRecording();
        const QString group = Nachricht->Leitung;
        if (retained(reason)) {
            Nachricht->Save();
            m_owner.Release(); // whole now: ".MSG" written after the recording's last header
            m_host.SendExchangeMessage(ABConsts::ServerName, Actualize, group);
            m_host.SendExchangeMessage(ABConsts::JournalName, Actualize, group);
            // The notice goes first: it is for this message, whatever happens afterwards.
            if (Teilnehmer && Teilnehmer->Mail) m_host.SendMailNotice(Teilnehmer->MailTo, *Nachricht, Teilnehmer->MailAddMsg);
            if (Teilnehmer && Teilnehmer->Restore) m_host.StartJournal();
        } else {
            m_owner.Release();
            Nachricht->DeleteFiles();
            QFile::remove(Nachricht->WavFile); // a recording the call gave up (a greeting took its place)
        }
        Nachricht.reset();
    }
    PlayList.clear();
    FernabfrageStatus = 0;
    Optionen.reset();
    MSNGruppe = nullptr;
    Teilnehmer = nullptr;
    emit callEnded();
}
