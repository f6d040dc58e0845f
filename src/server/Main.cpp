#include "server/Main.h"

#include "call/Connection.h"
#include "config/ABConsts.h"
#include "config/EinstellungenTypes.h"
#include "config/MSNGruppen.h"
#include "config/Tools.h"
#include "platform/Dialogs.h"
#include "platform/Keyboard.h"
#include "store/abNachricht.h"
#include "store/StoreRepair.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <algorithm>

namespace {

constexpr int BlinkIntervalMs = 500;
constexpr int MicrophoneBlockBytes = 1024;
// Loudspeaker blocks waiting beyond this (about 2 s of a call) mean the device has stalled: further
// blocks are dropped rather than piled up.
constexpr int MaxQueuedSpeakerBlocks = 64;

// The server's text table.
const QHash<QString, QString>& textTable()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("AB"), QStringLiteral("Zerizevizudirazo")},
        {QStringLiteral("TrayNeu"), QStringLiteral(": %d neu")},
        {QStringLiteral("TrayAktiv"), QStringLiteral(" (%d Anruf(e) aktiv)")},
        {QStringLiteral("TrayOff"), QStringLiteral(" (ausgeschaltet)")},
        {QStringLiteral("CapiInitError"),
         QStringLiteral("Konnte CAPI nicht initialisieren!  (libcapi20.so.3 nicht gefunden)")},
        {QStringLiteral("JournalFailed"), QStringLiteral("Journal (%s) wurde nicht nicht gefunden")},
        {QStringLiteral("ConfigFailed"), QStringLiteral("Konfigurationsprogramm (%s) wurde nicht nicht gefunden")},
        {QStringLiteral("NoConfigFound"),
         QStringLiteral("Es wurden bisher keine Einstellungen vorgenommen. Im folgenden wird für eine MSN eine "
                        "Standardkonfiguration vorgenommen.")},
        {QStringLiteral("NoOptions"), QStringLiteral("Der Einstellungsdialog ist in dieser Fassung nicht enthalten.")},
    };
    return table;
}

QString withNumber(const QString& key, int value)
{
    return TfrmRufwart::Texte(key).replace(QStringLiteral("%d"), QString::number(value));
}

QString withText(const QString& key, const QString& value)
{
    return TfrmRufwart::Texte(key).replace(QStringLiteral("%s"), value);
}

} // namespace

QString TfrmRufwart::Texte(const QString& key)
{
    return textTable().value(key);
}

TfrmRufwart::TfrmRufwart(QObject* parent) : QObject(parent)
{
    tmrNeueNachrichten.setInterval(BlinkIntervalMs);
    connect(&tmrNeueNachrichten, &QTimer::timeout, this, &TfrmRufwart::tmrNeueNachrichtenTimer);
    ExchangeEndpoint.OnActualize = [this] { RefreshTray(); };
    connect(&Mail, &TMailNotifier::NoticeDone, this, &TfrmRufwart::mailNoticeDone);
    for (TEnhWaveDevice* device : std::initializer_list<TEnhWaveDevice*>{&WaveIn, &WaveOut}) {
        device->samples = 8000;
        device->SampleBits = 8;
        device->channels = 1;
    }
    WaveIn.BufferSize = MicrophoneBlockBytes;
    WaveIn.OnData = [this](QObject*, const quint8* data, int size) { WaveInData(data, size); };
    m_trayToolTip = Texte(QStringLiteral("AB"));
}

TfrmRufwart::~TfrmRufwart()
{
    tmrNeueNachrichten.stop();
    switchOff();
    if (ExchangeEndpoint.mailslotExchange.Active()) ExchangeEndpoint.mailslotExchange.SetActive(false);
    if (ScrollLockOn) toggleScrollLock();
    QCoreApplication::processEvents();
}

bool TfrmRufwart::Start()
{
    // 1. CritSect exists with the object.
    // 2. The folders of the installation; a shared installation's user gets the installed greetings
    // and time recordings in them.
    for (const QString& dir : {ABConsts::GreetingDir(), ABConsts::MessageDir(), ABConsts::TimeInfoDir(),
                               ABConsts::SettingsDir()})
        ForceDirectories(dir);
    if (!ABConsts::SeedInstallDir())
        AppendLog(ABConsts::ErrorLog(), QStringLiteral("Ansagen der Installation %1 nicht vollständig nach %2 kopiert")
                                            .arg(ABConsts::ProgramDir(), ABConsts::InstallDir()));
    // 3.
    NeueNachrichten = 0;
    ScrollLockOn = false;
    // 4. The exchange; another server makes this one end.
    if (!ExchangeEndpoint.Start(Dialogs::instance())) return false;
    // No other server runs and no call is taken yet: a message whose recording a crash cut short
    // becomes whole and new.
    StoreRepair::repairCutRecordings(ABConsts::InstallDir());
    // 5.
    m_connections.clear();
    m_monitored = nullptr;
    // 6. The library and the card; without them the server runs switched off.
    if (capiAvailable()) {
        m_ein = false;
        popupTrayEinClick();
    }
    // 7. The exchange ids come from the endpoint's own random source.
    // 8.
    RefreshTray();
    // 9.
    createDefaultGroupIfNone();
    // 10. The help pages are found by ABConsts::HelpFile().
    return true;
}

bool TfrmRufwart::capiAvailable()
{
    if (!CapiDummy || !CapiDummy->DLLInstalled()) CapiDummy = std::make_unique<TCapi20Ext>();
    if (!CapiDummy->DLLInstalled()) {
        Dialogs::instance().error(Texte(QStringLiteral("CapiInitError")), {Dialogs::Button::OK});
        return false;
    }
    if (!CapiDummy->CardInstalled()) {
        Dialogs::instance().error(CapiErrorText(CapiDummy->LastError(), true), {Dialogs::Button::OK});
        return false;
    }
    return true;
}

void TfrmRufwart::createDefaultGroupIfNone()
{
    TMSNGruppen groups;
    groups.LoadGroups();
    if (!groups.Gruppen.isEmpty()) return;
    Dialogs::instance().info(Texte(QStringLiteral("AB")) + QLatin1Char('\n') + Texte(QStringLiteral("NoConfigFound")));
    // Added to the groups stored by then: another program may have stored one while the questions
    // were open.
    const TMSN* created = groups.CreateDefaultGroup();
    if (!created || TMSNGruppen::AddGroup(*created)) return;
    // Not stored: the answers are not lost without a word. A group of that name made meanwhile stays.
    TMSNGruppen stored;
    stored.LoadGroups();
    Dialogs::instance().error(stored.group(created->Name)
                                  ? QStringLiteral("eingegebene MSN-Gruppe existiert bereits")
                                  : QStringLiteral("Die Konfiguration konnte nicht gespeichert werden."),
                              {Dialogs::Button::Cancel});
}

// ---------------------------------------------------------------------------------------------------
// Switching on and off

void TfrmRufwart::popupTrayEinClick()
{
    if (m_ein) {
        switchOff();
    } else if (capiAvailable()) {
        // Asked anew each time: a server started without library or card, or switched off by a
        // lost controller, says why it stays off.
        switchOn();
    }
    m_ein = std::any_of(m_connections.begin(), m_connections.end(),
                        [](const auto& c) { return c->State.aktiv(); });
    m_lostHandled = false;
    RefreshTray();
}

void TfrmRufwart::switchOff()
{
    SetMonitoring(nullptr);
    while (!m_connections.empty()) {
        // The connection leaves the list before it is freed: its end of call still sees the others.
        std::unique_ptr<TfrmConnection> first = std::move(m_connections.front());
        m_connections.erase(m_connections.begin());
        first->State.setWindowVisible(false);
        first.reset();
    }
}

void TfrmRufwart::switchOn()
{
    switchOff(); // connections left by a lost controller
    TEinstellungenAllgemein settings(ABConsts::GeneralSettingsPath());
    const int n = std::min(CapiDummy->GetNumChannels(), settings.CapiMaxBDataChannel);
    for (int i = 1; i <= n; ++i) {
        auto connection = std::make_unique<TfrmConnection>(*this, ABConsts::ServerName);
        connection->setObjectName(QString::number(i));
        TfrmConnection* raw = connection.get();
        // After the connection has ended its call, the server switches off.
        auto lineLost = raw->Capi.OnConnectionLost;
        raw->Capi.OnConnectionLost = [this, raw, lineLost](TCapi20* sender) {
            if (lineLost) lineLost(sender);
            controllerLost(raw);
        };
        // A B channel came up or went down: the count of active calls changed.
        connect(&raw->State, &ConnectionState::changed, this, [this] {
            if (activeCalls() != m_activeShown) RefreshTray();
        });
        m_connections.push_back(std::move(connection));
        emit connectionCreated(raw);
    }
}

void TfrmRufwart::controllerLost(TfrmConnection* connection)
{
    // Every connection notices the loss; the user reads of it once.
    if (m_lostHandled || !m_ein) return;
    m_lostHandled = true;
    AppendLog(ABConsts::ErrorLog(),
              QStringLiteral("Leitung %1: Verbindung zum Controller verloren, ausgeschaltet").arg(connection->objectName()));
    // Freed from the event loop: the connection is still inside its own handler.
    QTimer::singleShot(0, this, [this] {
        if (!m_ein) return;
        switchOff();
        m_ein = false;
        RefreshTray();
    });
}

int TfrmRufwart::activeCalls() const
{
    // Calls whose B channel is up. The "Verbindung" label also blinks while a call rings, which
    // would make the icon flicker with it.
    return int(std::count_if(m_connections.begin(), m_connections.end(), [](const auto& c) {
        return c->State.verbindung() && c->Capi.GetConnectionState().testFlag(TCapiConnState::BConnect);
    }));
}

QList<TfrmConnection*> TfrmRufwart::Connections() const
{
    QList<TfrmConnection*> result;
    for (const auto& c : m_connections) result << c.get();
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Tray and blinker

void TfrmRufwart::RefreshTray()
{
    QMutexLocker lock(&m_critSect);
    // 1.-3.
    const int active = activeCalls();
    m_activeShown = active;
    NeueNachrichten = TNachricht(ABConsts::InstallDir()).CountNew(QString());
    QString tip = Texte(QStringLiteral("AB"));
    // 4.
    // (The key press reaches the X server at once; events are not processed here, since this runs
    // inside the connections' CAPI handlers, which must not be entered again.)
    if (NeueNachrichten < 1) {
        tmrNeueNachrichten.stop();
        if (ScrollLockOn) toggleScrollLock();
    } else {
        tip += withNumber(QStringLiteral("TrayNeu"), NeueNachrichten);
        const TEinstellungenAllgemein settings(ABConsts::GeneralSettingsPath());
        if (!settings.RufUseScrollLock) {
            tmrNeueNachrichten.stop();
            if (ScrollLockOn) toggleScrollLock();
        } else if (!tmrNeueNachrichten.isActive()) {
            tmrNeueNachrichten.start();
        }
    }
    // 5.
    QString icon;
    if (!m_ein) {
        icon = IconOff;
        tip += Texte(QStringLiteral("TrayOff"));
    } else if (active >= 1) {
        icon = IconActive;
        tip += withNumber(QStringLiteral("TrayAktiv"), active);
    } else {
        icon = NeueNachrichten >= 1 ? IconStandbyMsg : IconStandbyNoMsg;
    }
    // 6.
    m_trayIcon = icon;
    m_trayToolTip = tip;
    emit trayChanged();
}

void TfrmRufwart::toggleScrollLock()
{
    // Without a display nothing was pressed, so there is nothing to restore either.
    if (Keyboard::pressScrollLock()) ScrollLockOn = !ScrollLockOn;
}

void TfrmRufwart::tmrNeueNachrichtenTimer()
{
    tmrNeueNachrichten.stop();
    toggleScrollLock();
    tmrNeueNachrichten.start();
}

// ---------------------------------------------------------------------------------------------------
// Exchange, launcher, mail, sound card

void TfrmRufwart::SendExchangeMessage(const QString& target, const QString& command, const QString& group)
{
    ExchangeEndpoint.SendExchangeMessage(target, ::Exchange::Body(ABConsts::ServerName, command, group));
}

bool TfrmRufwart::launchJournal()
{
    AppExec.ExeName = ABConsts::ProgramDir() + ABConsts::JournalProgramFile;
    AppExec.Parameters.clear();
    try {
        AppExec.Execute();
        return true;
    } catch (const EAppExecError&) {
        return false;
    }
}

void TfrmRufwart::StartJournal()
{
    // Asked for by the end of a call: a box's event loop would take the next call on the same
    // connection in the middle of this one's end, so the failure is logged and shown without waiting.
    if (launchJournal()) return;
    const QString text = withText(QStringLiteral("JournalFailed"), AppExec.ExeName);
    AppendLog(ABConsts::ErrorLog(), text);
    emit notice(text);
}

void TfrmRufwart::popupTrayOpenClick()
{
    if (!launchJournal())
        Dialogs::instance().error(withText(QStringLiteral("JournalFailed"), AppExec.ExeName), {Dialogs::Button::OK});
}

void TfrmRufwart::popupTrayEigenschaftenClick()
{
    m_eigenschaftenEnabled = false;
    emit trayChanged();
    const QString setup = ABConsts::ProgramDir() + ABConsts::ConfigProgramFile;
    if (QFileInfo::exists(setup)) {
        TAppExec exec;
        exec.ExeName = setup;
        try {
            exec.Execute();
        } catch (const EAppExecError&) {
            Dialogs::instance().error(withText(QStringLiteral("ConfigFailed"), ABConsts::ConfigProgramFile),
                                      {Dialogs::Button::OK});
        }
    }
    if (ShowOptions) ShowOptions();
    else if (!QFileInfo::exists(setup)) Dialogs::instance().info(Texte(QStringLiteral("NoOptions")));
    m_eigenschaftenEnabled = true;
    emit trayChanged();
}

void TfrmRufwart::popupBeendenClick()
{
    emit quitRequested();
}

void TfrmRufwart::SendMailNotice(const QString& mailTo, const TNachricht& message, bool attach)
{
    Mail.SendMailNotice(mailTo, message, attach);
}

void TfrmRufwart::SetMonitoring(TfrmConnection* connection)
{
    // A connection already taken from the list is being destroyed: it gets no sound card.
    if (connection && std::none_of(m_connections.begin(), m_connections.end(),
                                   [connection](const auto& c) { return c.get() == connection; }))
        return;
    if (connection) {
        if (!WaveIn.IsOpen() && !WaveIn.Open())
            AppendLog(ABConsts::ErrorLog(), QStringLiteral("Soundkarte: Aufnahme (%1) nicht verfügbar")
                                                .arg(EnhWaveDeviceName(WaveIn.device)));
        if (!WaveOut.IsOpen() && !WaveOut.Open())
            AppendLog(ABConsts::ErrorLog(), QStringLiteral("Soundkarte: Wiedergabe (%1) nicht verfügbar")
                                                .arg(EnhWaveDeviceName(WaveOut.device)));
    } else {
        if (WaveIn.IsOpen()) WaveIn.Close();
        if (WaveOut.IsOpen()) WaveOut.Close();
    }
    // The sound card follows one call at a time.
    m_monitored = connection;
    for (const auto& c : m_connections) c->MonitoringChanged(c.get() == connection);
}

void TfrmRufwart::WriteSoundOutput(const QByteArray& samples)
{
    if (!WaveOut.IsOpen() || WaveOut.QueuedBlocks() >= MaxQueuedSpeakerBlocks) return;
    WaveOut.Play(samples.constData(), int(samples.size()));
}

void TfrmRufwart::WaveInData(const quint8* data, int size)
{
    if (m_monitored) m_monitored->SendMicrophone(data, size);
}
