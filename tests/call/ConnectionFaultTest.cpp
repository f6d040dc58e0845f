// A call connection against the stand-in CAPI library, for the faults a real line cannot be made to
// show on demand: refused requests and responses, and a registration or release the library refuses.
#include "CallLine.h"
#include "CapiTestSupport.h"
#include "config/ABConsts.h"
#include "config/EinstellungenTypes.h"
#include "store/abNachricht.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

namespace {

class NullHost final : public ConnectionHost {
public:
    QList<TfrmConnection*> connections;
    QStringList events;
    QList<TfrmConnection*> Connections() const override { return connections; }
    void RefreshTray() override {}
    void SendExchangeMessage(const QString&, const QString& command, const QString&) override { events << command; }
    void StartJournal() override {}
    void SendMailNotice(const QString&, const TNachricht&, bool) override {}
    void SetMonitoring(TfrmConnection*) override {}
    void WriteSoundOutput(const QByteArray&) override {}
};

const char* const ConnectInd = "01010000 0100 0580 34373131 082180 333031323334 00 00 038090A3 00 00 00";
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
    void connectCall(TfrmConnection& c)
    {
        send(c, CapiCmd::LISTEN, CapiCmd::CONF, "01000000 0000");
        send(c, CapiCmd::CONNECT, CapiCmd::IND, ConnectInd);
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

    NullHost host;
    QString install, greeting;
    quint16 number = 0;
};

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
