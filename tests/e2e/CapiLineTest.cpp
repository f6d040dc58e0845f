// The CAPI component against the simulated line, through the real libcapi20: register, listen, take
// a call with audio both ways, and be cleared by the caller.
#include "IsdnSimFixture.h"
#include "capi/Capi20Ext.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <array>
#include <gtest/gtest.h>

TEST(CapiLine, RegistersAndTakesACallThroughTheRealLibrary)
{
    isdnsim::IsdnSimFixture sim;
    ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
    TCapi20Temp::setLibraryName({}); // the installed libcapi20, configured for the simulator

    TCapi20Ext capi;
    capi.MsgModus = TGetMessageModus::gmThread;
    capi.RaiseError = false;
    const QString trace = TestEnvironment::freshInstallDir() + QStringLiteral("ab25log.txt");
    capi.setLogFile(trace);
    ASSERT_TRUE(capi.CardInstalled()) << CapiErrorText(capi.LastError(), true).toStdString();
    EXPECT_EQ(capi.GetNumController(), 1);
    EXPECT_EQ(capi.GetNumChannels(), 2);

    // Handlers as a call window has them: accept the call and the B3 connection, answer the data,
    // send two blocks of our own, answer the disconnect.
    static std::array<quint8, 2 * 1024> outgoing{};
    outgoing.fill(0x55);
    int offered = 0, confirmedBlocks = 0, disconnects = 0;
    qint64 received = 0;
    capi.OnConnectInd = [&](TCapi20Ext* c, const TMsgConnectIndNew& m) {
        ++offered;
        c->ConnectResp(0, 1, 1, 0, m);
    };
    capi.OnConnectB3Ind = [](TCapi20Ext* c, PMsgConnectB3Ind m) { c->ConnectB3Resp(0, m); };
    capi.OnConnectB3ActiveInd = [](TCapi20Ext* c, PMsgConnectB3ActiveInd m) {
        c->ConnectB3ActiveResp(m);
        for (quint16 block = 0; block < 2; ++block)
            EXPECT_EQ(c->DataB3Req(1024, outgoing.data() + 1024 * block, block), 0);
    };
    capi.OnDataB3Ind = [&](TCapi20Ext* c, PMsgDataB3Ind m) {
        received += m->DataLength;
        EXPECT_EQ(c->DataB3Rsp(m->DataHandle, m->Header.MsgNumber), 0);
    };
    capi.OnDataB3Conf = [&](TCapi20Ext*, PMsgDataB3Conf m) { confirmedBlocks += m->Info == 0; };
    capi.OnDisconnectInd = [&](TCapi20Ext* c, PMsgDisconnectInd m) {
        ++disconnects;
        c->DisconnectRsp(m);
    };

    ASSERT_TRUE(capi.Register()) << CapiErrorText(capi.LastError(), true).toStdString();
    capi.ListenReq(0, 0x10012, 0);
    ASSERT_TRUE(
        waitUntil([&] { return capi.GetConnectionState().testFlag(TCapiConnState::Listening); }, 20000));

    ASSERT_GT(sim.placeCall(QStringLiteral("called=4711 calling=301234 ton=national hangup=3s")), 0);
    ASSERT_TRUE(
        waitUntil([&] { return capi.GetConnectionState().testFlag(TCapiConnState::BConnect); }, 20000));
    EXPECT_EQ(offered, 1);
    EXPECT_EQ(capi.CalledNumber(), QStringLiteral("4711"));
    EXPECT_EQ(capi.CallingNumber(), QStringLiteral("0301234"));
    ASSERT_TRUE(waitUntil([&] { return disconnects == 1; }, 20000));
    EXPECT_EQ(confirmedBlocks, 2);
    EXPECT_GE(received, 1024);
    EXPECT_EQ(capi.GetConnectionState(), TCapiConnStates(TCapiConnState::Listening));
    EXPECT_EQ(capi.Plci(), 0u);

    EXPECT_TRUE(capi.Release());
    EXPECT_FALSE(capi.GetConnectionState().testFlag(TCapiConnState::Listening)) << "released";
    // Registered anew, it takes calls only once it has asked for them again.
    ASSERT_TRUE(capi.Register()) << CapiErrorText(capi.LastError(), true).toStdString();
    EXPECT_FALSE(capi.GetConnectionState().testFlag(TCapiConnState::Listening)) << "registered anew";
    EXPECT_TRUE(capi.Release());
    sim.stop();

    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray log = file.readAll();
    EXPECT_TRUE(log.contains("(CONNECT-IND:"));
    EXPECT_TRUE(log.contains("(DATA_B3-REQ:1E 00"));
    EXPECT_TRUE(log.contains("(DISCONNECT-RESP:"));
}

TEST(CapiLine, ALostLineIsReportedOnceAndReleaseStillWorks)
{
    for (TGetMessageModus modus : {TGetMessageModus::gmThread, TGetMessageModus::gmPolling}) {
        isdnsim::IsdnSimFixture sim;
        ASSERT_TRUE(sim.start()) << sim.errorString().toStdString();
        TCapi20Temp::setLibraryName({});
        ScriptedDialogs dialogs;
        dialogs.expectError(QStringLiteral("Capi-Get-Fehler: OS Resource error (no memory ?) (0x1108)"));
        TCapi20Ext capi;
        capi.MsgModus = modus;
        capi.RaiseError = false;
        ASSERT_TRUE(capi.Register());
        capi.ListenReq(0, 0x10012, 0);
        sim.stop(); // the controller goes away with the application's connection
        if (modus == TGetMessageModus::gmPolling) capi.PollingStep();
        ASSERT_TRUE(waitUntil([&] { return capi.ConnectionLost(); }));
        waitUntil([] { return false; }, 300); // a spinning pump would ask the user again meanwhile
        EXPECT_TRUE(dialogs.finished());
        capi.Release();
        EXPECT_FALSE(capi.IsRegistered());
    }
}
