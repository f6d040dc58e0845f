// A call connection against the stand-in CAPI library, for what a real line cannot be made to show
// on demand: refused requests and responses, a registration or release the library refuses, and keys
// block by block.
#include "CallLine.h"
#include "CapiTestSupport.h"
#include "audio/Alawwav.h"
#include "config/ABConsts.h"
#include "config/EinstellungenTypes.h"
#include "store/abNachricht.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace {

// Keeps the commands of the exchange notices.
class NullHost final : public QuietConnectionHost {
public:
    QStringList events;
    void SendExchangeMessage(const QString&, const QString& command, const QString&) override { events << command; }
};

const char* const ConnectInd = "01010000 0100 0580 34373131 082180 333031323334 00 00 038090A3 00 00 00";
// The same offer with a bearer whose layer-1 protocol is G.721 ADPCM: no conversion is known.
const char* const ConnectIndAdpcm = "01010000 0100 0580 34373131 082180 333031323334 00 00 03809084 00 00 00";
const char* const ConnectActiveInd = "01010000 00 00 00";
const char* const ConnectB3Ind = "01010100 00";
const char* const ConnectB3ActiveInd = "01010100 00";
const char* const DataB3Ind = "01010100 00000000 0004 0500 0000 0000000000000000";
const char* const DisconnectInd = "01010000 9034";

QString dataB3Conf(quint16 handle)
{
    return QStringLiteral("01010100 %1 0000").arg(QString::asprintf("%02X%02X", handle & 0xFF, handle >> 8));
}

class ConnectionFaults : public CapiTest {
protected:
    void SetUp() override
    {
        CapiTest::SetUp();
        installCard();
        install = TestEnvironment::freshInstallDir();
        ABConsts::setProgramPath(install + ABConsts::ServerProgramFile);
        TEinstellungenAllgemein settings(ABConsts::GeneralSettingsPath());
        settings.CapiUsePolling = true;
        settings.RufUsePopup = false;
        ASSERT_TRUE(settings.Save());
        QDir().mkpath(install + "Ansagen");
        greeting = install + "Ansagen/Haupt.wav";
        ASSERT_TRUE(writeWave(greeting, tone(8000 * 3, 440)));
        TMSN g;
        g.Name = "Büro";
        g.MSN = {"4711"};
        g.Ansagetexte = {{"Hauptansage", greeting}};
        TMSNGruppen groups;
        groups.Gruppen = {g};
        ASSERT_TRUE(groups.SaveGroups());
    }
    void send(TfrmConnection& c, quint8 command, quint8 sub, const QString& hex, const QByteArray& data = {})
    {
        deliver(c.Capi, capiMsg(command, sub, ++number, hex.toLatin1().constData(), quint16(c.Capi.ApplId())), data);
    }
    // Offer, ring out, connect: the greeting's first seven blocks are on their way.
    void connectCall(TfrmConnection& c, const char* offer = ConnectInd)
    {
        number = 0;
        send(c, CapiCmd::LISTEN, CapiCmd::CONF, "01000000 0000");
        send(c, CapiCmd::CONNECT, CapiCmd::IND, offer);
        ASSERT_TRUE(c.HasCall());
        c.tmrAnrufAnnahmeTag = 0;
        c.tmrAnrufAnnahmeTimer();
        send(c, CapiCmd::CONNECT_ACTIVE, CapiCmd::IND, ConnectActiveInd);
        send(c, CapiCmd::CONNECT_B3, CapiCmd::IND, ConnectB3Ind);
        send(c, CapiCmd::CONNECT_B3_ACTIVE, CapiCmd::IND, ConnectB3ActiveInd);
    }
    int dataRequests() const
    {
        int count = 0;
        for (const QByteArray& m : puts()) count += m[4] == char(CapiCmd::DATA_B3) && m[5] == char(CapiCmd::REQ);
        return count;
    }
    QStringList errorLog() const
    {
        QFile file(ABConsts::ErrorLog());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
    }

    // The group as the test wants it, stored.
    void storeGroup(const std::function<void(TMSN&)>& change)
    {
        TMSNGruppen groups;
        groups.LoadGroups();
        change(groups.Gruppen[0]);
        ASSERT_TRUE(groups.SaveGroups());
    }
    void keyBlock(TfrmConnection& c, QChar key) { send(c, CapiCmd::DATA_B3, CapiCmd::IND, DataB3Ind, dtmfBlock(key)); }
    void silentBlock(TfrmConnection& c) { keyBlock(c, QChar()); }
    void facilityKeys(TfrmConnection& c, const QByteArray& digits)
    {
        send(c, CapiCmd::FACILITY, CapiCmd::IND,
             QStringLiteral("01010000 0100 %1%2").arg(digits.size(), 2, 16, QLatin1Char('0')).arg(QString::fromLatin1(digits.toHex())));
    }
    // 128 ms of A-law: the key's two tones, or silence for a null key.
    static QByteArray dtmfBlock(QChar key);

    NullHost host;
    QString install, greeting;
    quint16 number = 0;
};

QByteArray ConnectionFaults::dtmfBlock(QChar key)
{
    static const QString keys = QStringLiteral("123A456B789C*0#D");
    const qsizetype index = key.isNull() ? -1 : keys.indexOf(key);
    const double low[] = {697, 770, 852, 941}, high[] = {1209, 1336, 1477, 1633};
    QByteArray block(1024, '\0');
    for (int i = 0; i < block.size(); ++i) {
        double sample = 0;
        if (index >= 0)
            sample = 6000 * (std::sin(2 * M_PI * low[index / 4] * i / 8000) + std::sin(2 * M_PI * high[index % 4] * i / 8000));
        block[i] = char(LinearToALaw(qint16(sample)));
    }
    return block;
}

} // namespace

// A refused request costs its block and a refused response nothing; each leaves one line in the
// error log, and the call goes on to a kept message.
TEST_F(ConnectionFaults, RefusedDataRequestAndResponseAreLoggedAndTheCallGoesOn)
{
    TfrmConnection c(host);
    host.connections << &c;
    connectCall(c);
    EXPECT_EQ(dataRequests(), 7);

    standin_set_put_result(0x1108);
    send(c, CapiCmd::DATA_B3, CapiCmd::CONF, dataB3Conf(0));
    EXPECT_EQ(c.DataBuffers[0].BusyLength, 0);
    QStringList log = errorLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].endsWith("Capi: Fehler bei DataB3Req (OS Resource error (no memory ?))")) << log[0].toStdString();

    send(c, CapiCmd::DATA_B3, CapiCmd::IND, DataB3Ind, QByteArray(1024, char(0x55)));
    log = errorLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].endsWith("Capi: Fehler bei DataB3Rsp (OS Resource error (no memory ?))")) << log[1].toStdString();

    standin_set_put_result(0);
    standin_clear_puts();
    send(c, CapiCmd::DATA_B3, CapiCmd::CONF, dataB3Conf(1));
    EXPECT_EQ(dataRequests(), 2); // the free buffers 0 and 1 carry the greeting on
    EXPECT_TRUE(c.State.verbindung());
    send(c, CapiCmd::DISCONNECT, CapiCmd::IND, DisconnectInd);
    EXPECT_FALSE(c.HasCall());
    EXPECT_FALSE(host.events.contains("Actualize")); // never recorded, and the group keeps no such calls
}

// The library refuses the application: the user is told, the connection stays inactive; a refused
// release is told as well.
TEST_F(ConnectionFaults, RefusedRegistrationAndReleaseAreShown)
{
    {
        ScriptedDialogs dialogs;
        dialogs.expectError("CAPI-Registrierungsfehler!");
        standin_set_register_result(0x1108, 0);
        TfrmConnection c(host);
        EXPECT_FALSE(c.State.aktiv());
        EXPECT_FALSE(c.Capi.IsRegistered());
        EXPECT_TRUE(dialogs.finished());
    }
    standin_set_register_result(0, 1);
    ScriptedDialogs dialogs;
    dialogs.expectError("CAPI-RELEASE-Fehler");
    TfrmConnection c(host);
    EXPECT_TRUE(c.State.aktiv());
    standin_set_release_result(0x1101);
    EXPECT_FALSE(c.StopCapi());
    standin_set_release_result(0);
}

// Keys in the received audio: a key held over several blocks counts once, a repeated key needs a
// key-free block between, and during a recording they count only once the inquiry is active.
TEST_F(ConnectionFaults, SoftwareKeysCountOncePerPressAndNotDuringARecording)
{
    storeGroup([](TMSN& g) { g.Enabled = true; });
    TfrmConnection c(host);
    host.connections << &c;
    connectCall(c);
    keyBlock(c, '*'); // right after the connection: no key-free block yet
    EXPECT_EQ(c.FernabfrageStatus, 0);
    silentBlock(c);
    keyBlock(c, '*');
    keyBlock(c, '*'); // still the same press
    EXPECT_EQ(c.FernabfrageStatus, 9);
    EXPECT_EQ(c.State.keys(), "*");
    for (QChar key : QString("3917")) {
        silentBlock(c);
        keyBlock(c, key);
        keyBlock(c, key);
    }
    EXPECT_EQ(c.FernabfrageStatus, 1);
    send(c, CapiCmd::DISCONNECT, CapiCmd::IND, DisconnectInd);
    send(c, CapiCmd::LISTEN, CapiCmd::CONF, "01000000 0000");

    // Without greetings the recording starts at once; keys in it are the caller's message.
    const QString mainMenu = greeting; // three seconds: more than the buffers hold
    storeGroup([&mainMenu](TMSN& g) { g.Ansagetexte = {{"Fernabfrage\\Ansage Hauptmenü", mainMenu}}; });
    connectCall(c);
    ASSERT_TRUE(c.State.aufnahme());
    silentBlock(c);
    keyBlock(c, '*');
    silentBlock(c);
    EXPECT_EQ(c.FernabfrageStatus, 0);
    // Keys from the controller open the inquiry during the recording; then audio keys count too.
    facilityKeys(c, "*");
    EXPECT_EQ(c.FernabfrageStatus, 9);
    EXPECT_TRUE(c.State.aufnahme());
    silentBlock(c);
    keyBlock(c, '3');
    EXPECT_EQ(c.State.keys(), "*3");
    // An inquiry begun during the recording still hears its prompts whole: confirmations go on
    // feeding the line although the recording runs.
    for (QChar key : QString("917")) facilityKeys(c, QByteArray(1, key.toLatin1()));
    ASSERT_EQ(c.FernabfrageStatus, 1);
    EXPECT_TRUE(c.State.aufnahme());
    for (int handle = 0; handle < 7; ++handle) {
        standin_clear_puts();
        send(c, CapiCmd::DATA_B3, CapiCmd::CONF, dataB3Conf(quint16(handle)));
        EXPECT_EQ(dataRequests(), 1) << "confirmation " << handle;
    }
    send(c, CapiCmd::DISCONNECT, CapiCmd::IND, DisconnectInd);
}

// A cleared code shuts the inquiry: no key opens it, whichever way it comes.
TEST_F(ConnectionFaults, AnEmptyCodeMakesTheInquiryUnreachable)
{
    storeGroup([](TMSN& g) {
        g.Enabled = true;
        g.Code.clear();
    });
    TfrmConnection c(host);
    host.connections << &c;
    connectCall(c);
    facilityKeys(c, "*");
    silentBlock(c);
    keyBlock(c, '*');
    for (const char* keys : {"", "*3917", "3917"}) facilityKeys(c, keys);
    EXPECT_EQ(c.FernabfrageStatus, 0);
    EXPECT_TRUE(c.State.keys().isEmpty());
    send(c, CapiCmd::DISCONNECT, CapiCmd::IND, DisconnectInd);
}

// Hostile keys: characters no menu knows, several at once, a flood, keys after the caller hung up,
// and queued messages whose files the journal deleted meanwhile.
TEST_F(ConnectionFaults, SurvivesHostileKeysAndVanishingMessages)
{
    storeGroup([](TMSN& g) { g.Enabled = true; });
    TNachricht first(install), second(install);
    for (TNachricht* m : {&first, &second}) {
        m->StartRecording();
        ASSERT_TRUE(m->SaveInGroup("Büro"));
        ASSERT_TRUE(writeWave(m->WavFile, tone(3000, 500)));
        ASSERT_TRUE(m->Save());
    }
    TfrmConnection c(host);
    host.connections << &c;
    connectCall(c);
    for (const char* keys : {"A", "D", "\x7f", "12", "*3917"}) facilityKeys(c, keys);
    EXPECT_EQ(c.FernabfrageStatus, 0);
    for (const char* key : {"*", "3", "9", "1", "7", "1", "2"}) facilityKeys(c, key);
    ASSERT_EQ(c.FernabfrageStatus, 11);
    ASSERT_TRUE(c.PlayList.contains(first.WavFile) || c.PlayList.contains(second.WavFile) ||
                c.PlayWave != nullptr);
    QFile::remove(first.WavFile);
    QFile::remove(first.MsgFile);
    QFile::remove(second.WavFile);
    for (int handle = 0; handle < 40 && !c.PlayList.isEmpty(); ++handle)
        send(c, CapiCmd::DATA_B3, CapiCmd::CONF, dataB3Conf(quint16(handle % 7)));
    EXPECT_TRUE(c.PlayList.isEmpty());
    EXPECT_TRUE(c.HasCall());

    for (int i = 0; i < 2000; ++i) facilityKeys(c, QByteArray(1, "0123456789*#ABCD"[(i * 7) % 16]));
    // Still answering the line: the next block is acknowledged.
    standin_clear_puts();
    silentBlock(c);
    ASSERT_FALSE(puts().isEmpty());
    EXPECT_EQ(puts().last()[4], char(CapiCmd::DATA_B3));
    EXPECT_EQ(puts().last()[5], char(CapiCmd::RESP));
    send(c, CapiCmd::DISCONNECT, CapiCmd::IND, DisconnectInd);
    EXPECT_FALSE(c.HasCall());
    facilityKeys(c, "*");
    silentBlock(c);
    keyBlock(c, '*');
    EXPECT_EQ(c.FernabfrageStatus, 0);
    EXPECT_TRUE(c.PlayList.isEmpty());
}

// A bearer with no known conversion: the caller hears nothing rather than noise, the recording
// starts at once and stays empty, and the call is kept as an empty recording.
TEST_F(ConnectionFaults, AnUnconvertibleLawSendsAndRecordsNothing)
{
    TfrmConnection c(host);
    host.connections << &c;
    connectCall(c, ConnectIndAdpcm);
    ASSERT_TRUE(c.HasCall());
    EXPECT_EQ(c.Nachricht->SampleLaw, 2);
    EXPECT_EQ(dataRequests(), 0);
    EXPECT_TRUE(c.State.aufnahme());
    const QString wave = c.Nachricht->WavFile;
    silentBlock(c);
    silentBlock(c);
    send(c, CapiCmd::DISCONNECT, CapiCmd::IND, DisconnectInd);
    EXPECT_EQ(readWave(wave).size(), 0u);
    EXPECT_TRUE(QFileInfo::exists(wave));
    EXPECT_TRUE(host.events.contains("Actualize"));
}
