// The server object with its call connections on the simulated line and the real libcapi20: how many
// connections it makes, switching off during a call, the tray's icon and tooltip, and the mail notice
// of a real call's end.
#include "CallLine.h"
#include "IpcTestSupport.h"
#include "MailSinkProcess.h"

#include "config/ABConsts.h"
#include "config/EinstellungenTypes.h"
#include "config/Tools.h"
#include "ipc/fxComm.h"
#include "ipc/mdMailSlot.h"
#include "server/Main.h"
#include "server/email32.h"
#include "store/abNachricht.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <csignal>
#include <memory>
#include <QTcpServer>
#include <QTcpSocket>

using capictl::TranscriptLine;

namespace {

constexpr int safetyNet = 60000; // ms; a limit against a hanging test, not a measurement

class ServerLine : public CallLine {
protected:
    void SetUp() override
    {
        CallLine::SetUp();
        changeSettings([](TEinstellungenAllgemein& s) { s.RufUseScrollLock = false; });
    }

    // A group that answers MSN 4711 after one second.
    TMSN quickGroup(const QString& name = QStringLiteral("Büro")) const
    {
        TMSN g = group(name, {"4711"});
        g.AnnahmeSek = 1;
        g.AnnahmeMsgExistSek = 1;
        return g;
    }

    void addNewMessages(const QString& groupName, int count) const
    {
        for (int i = 0; i < count; ++i) {
            TNachricht message(install);
            message.Neu = true;
            message.Nummer = QStringLiteral("0301234%1").arg(i);
            message.Datum = QDateTime(QDate(2026, 3, 1), QTime(10, i));
            ASSERT_TRUE(message.SaveInGroup(groupName));
        }
    }

    bool lineSeen(const QString& name, const QString& key, const QString& value)
    {
        for (const TranscriptLine& line : sim.lines())
            if (line.name == name && line.value(key) == value) return true;
        return false;
    }

    void writeMailSettings(quint16 port, int zeitlimit) const
    {
        ForceDirectories(install + "Einstellungen");
        QFile file(install + MailSettingsFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("[Mail]\r\nServer=127.0.0.1\r\nPort=%1\r\nTLS=0\r\nAbsender=rufwart@example.org\r\n"
                                  "Zeitlimit=%2\r\n")
                       .arg(port)
                       .arg(zeitlimit)
                       .toUtf8());
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(ServerLine, OneConnectionPerAllowedChannelAndSwitchingOffEndsTheCall)
{
    changeSettings([](TEinstellungenAllgemein& s) { s.CapiMaxBDataChannel = 1; });
    startLine(); // two B channels
    saveGroups({quickGroup()});
    addNewMessages("Büro", 2);
    ScriptedDialogs dialogs; // nothing is asked

    TfrmRufwart server;
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Connections().size(), 1);
    EXPECT_EQ(server.Connections().first()->objectName(), "1");
    EXPECT_TRUE(server.Ein());
    EXPECT_EQ(server.TrayIcon(), TfrmRufwart::IconStandbyMsg);
    EXPECT_EQ(server.TrayToolTip(), "Zerizevizudirazo: 2 neu");
    const int appl = int(server.Connections().first()->Capi.ApplId());
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "LISTEN_CONF" && l.appl == appl; }));

    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, noise(8000 * 60, 3)));
    const int first = placeCall("called=4711 calling=301234 ton=national audio=" + callerWave + " hangup=600s");
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "ANSWER" && l.value("call") == QString::number(first); },
                            safetyNet));
    // The B channel is up: the tray counts the call.
    EXPECT_TRUE(waitUntil([&] { return server.TrayIcon() == TfrmRufwart::IconActive; }));
    EXPECT_EQ(server.TrayToolTip(), "Zerizevizudirazo: 2 neu (1 Anruf(e) aktiv)");

    // A second call at the same time finds no free connection and is not answered.
    const int second = placeCall("called=4711 calling=309876 ton=national ring=30s");
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "END" && l.value("call") == QString::number(second); },
                            safetyNet));
    EXPECT_FALSE(lineSeen("ANSWER", "call", QString::number(second)));
    EXPECT_TRUE(server.Connections().first()->HasCall());

    // Switching off ends the call and releases the application.
    server.popupTrayEinClick();
    EXPECT_FALSE(server.Ein());
    EXPECT_TRUE(server.Connections().isEmpty());
    EXPECT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "RELEASE" && l.appl == appl; }));
    EXPECT_TRUE(lineSeen("END", "call", QString::number(first)));
    EXPECT_EQ(server.TrayIcon(), TfrmRufwart::IconOff);
    EXPECT_TRUE(server.TrayToolTip().endsWith(" (ausgeschaltet)")) << qPrintable(server.TrayToolTip());

    // And on again.
    server.popupTrayEinClick();
    EXPECT_TRUE(server.Ein());
    EXPECT_EQ(server.Connections().size(), 1);
}

TEST_F(ServerLine, IconAndTooltipShowStateAndNewMessages)
{
    struct Case {
        bool line;
        int newMessages;
        QString icon;
        QString toolTip;
    };
    const Case cases[] = {
        {false, 0, TfrmRufwart::IconOff, "Zerizevizudirazo (ausgeschaltet)"},
        {false, 2, TfrmRufwart::IconOff, "Zerizevizudirazo: 2 neu (ausgeschaltet)"},
        {true, 0, TfrmRufwart::IconStandbyNoMsg, "Zerizevizudirazo"},
        {true, 1, TfrmRufwart::IconStandbyMsg, "Zerizevizudirazo: 1 neu"},
    };
    saveGroups({quickGroup()});
    startLine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toolTip.toStdString());
        install = TestEnvironment::freshInstallDir();
        ABConsts::setProgramPath(install + ABConsts::ServerProgramFile);
        changeSettings([](TEinstellungenAllgemein& s) { s.RufUseScrollLock = false; });
        addNewMessages("Büro", c.newMessages);
        TCapi20Temp::setLibraryName(c.line ? QString() : install + "keine-capi.so");
        ScriptedDialogs dialogs;
        if (!c.line) dialogs.expectError("Konnte CAPI nicht initialisieren!  (libcapi20.so.3 nicht gefunden)");
        TfrmRufwart server;
        ASSERT_TRUE(server.Start());
        EXPECT_EQ(server.Ein(), c.line);
        EXPECT_EQ(server.TrayIcon(), c.icon);
        EXPECT_EQ(server.TrayToolTip(), c.toolTip);
        // With Scroll Lock not wanted, new messages do not blink.
        EXPECT_FALSE(server.tmrNeueNachrichten.isActive());
    }
    TCapi20Temp::setLibraryName({});
}

TEST_F(ServerLine, NoticeOfARealCallCarriesTheRecordingByteForByte)
{
    MailSinkProcess sink(install + "sink");
    ASSERT_NE(sink.port(), 0);
    writeMailSettings(sink.port(), 20);
    TMSN buero = quickGroup();
    buero.Mail = true;
    buero.MailTo = "chef@example.org";
    buero.MailAddMsg = true;
    saveGroups({buero});
    startLine();
    ScriptedDialogs dialogs;
    TfrmRufwart server;
    bool done = false, sent = false;
    QObject::connect(&server, &TfrmRufwart::mailNoticeDone, [&](bool ok) {
        done = true;
        sent = ok;
    });
    ASSERT_TRUE(server.Start());

    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, noise(8000 * 5, 11)));
    const int call = placeCall("called=4711 calling=301234 ton=national audio=" + callerWave + " hangup=4s");
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "END" && l.value("call") == QString::number(call); },
                            safetyNet));
    ASSERT_TRUE(waitUntil([&] { return done; }, safetyNet));
    EXPECT_TRUE(sent);
    const auto stored = messages("Büro");
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_TRUE(stored[0]->Aufgenommen);
    ASSERT_TRUE(waitUntil([&] { return sink.received() == 1; }, safetyNet));
    const QJsonObject mail = sink.message(1);
    EXPECT_EQ(mail.value("subject").toString(), "Anruf von  (0301234) auf Leitung Büro (4711)");
    EXPECT_EQ(sink.attachment(1, 0), fileBytes(stored[0]->WavFile));
    EXPECT_GT(fileBytes(stored[0]->WavFile).size(), 8000);
}

TEST_F(ServerLine, SilentMailServerIsLoggedOnceAndTheOtherCallLosesNoBlock)
{
    // A mail server that takes the connection and never says a word.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    writeMailSettings(silent.serverPort(), 4);
    TMSN buero = quickGroup();
    buero.Mail = true;
    buero.MailTo = "chef@example.org";
    TTeilnehmer colleague; // the second caller: no notice
    colleague.Name = "Kollege";
    colleague.Rufnummern = {"0309999"};
    colleague.AnnahmeSek = colleague.AnnahmeMsgExistSek = 1;
    buero.Teilnehmer = {colleague};
    saveGroups({buero});
    isdnsim::IsdnSimFixture::Options options;
    options.speed = 1; // the second call runs in real time while the notice waits
    ASSERT_TRUE(sim.start(options)) << qPrintable(sim.errorString());
    ScriptedDialogs dialogs; // nothing is shown
    TfrmRufwart server;
    bool done = false, sent = true;
    QObject::connect(&server, &TfrmRufwart::mailNoticeDone, [&](bool ok) {
        done = true;
        sent = ok;
    });
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Connections().size(), 2);

    const QString shortWave = sim.folder() + "/short.wav";
    const QString longWave = sim.folder() + "/long.wav";
    ASSERT_TRUE(writeWave(shortWave, noise(8000 * 2, 5)));
    ASSERT_TRUE(writeWave(longWave, noise(8000 * 10, 6)));
    const int first = placeCall("called=4711 calling=301234 ton=national audio=" + shortWave + " hangup=1500ms");
    const int second = placeCall("called=4711 calling=309999 ton=national audio=" + longWave + " hangup=9s");
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "END" && l.value("call") == QString::number(first); },
                            safetyNet));
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "END" && l.value("call") == QString::number(second); },
                            safetyNet));
    ASSERT_TRUE(waitUntil([&] { return done; }, safetyNet));
    EXPECT_FALSE(sent);
    EXPECT_FALSE(held.isEmpty()); // the notice really was waiting on the server

    // The notice waited while the second call ran; that call lost nothing.
    for (const TranscriptLine& line : sim.lines()) EXPECT_NE(line.name, "DROP") << qPrintable(line.value("call"));
    const auto stored = messages("Büro");
    EXPECT_EQ(stored.size(), 2u);
    QStringList mailLines;
    for (const QString& line : errorLogLines())
        if (line.contains("chef@example.org")) mailLines << line;
    EXPECT_EQ(mailLines.size(), 1) << qPrintable(errorLogLines().join('\n'));
    ASSERT_TRUE(waitUntil([&] { return server.Connections().size() == 2; }));
}

// A journal that is stopped (SIGSTOP) with its mailslot and copy-data queues full: the server's
// notices must not wait for it. A call offered meanwhile is answered on time and the other line's
// audio runs on without a gap.
TEST_F(ServerLine, StoppedJournalHoldsUpNoCall)
{
    Peer journal({"journal"});
    ASSERT_TRUE(journal.started());
    ASSERT_EQ(::kill(pid_t(journal.processId()), SIGSTOP), 0);
    while (SendSecureMail(".", "Rufbuch", "Rufwart\rActualize\r")) {
    }
    std::vector<std::unique_ptr<QLocalSocket>> waiting; // connections its receiver never accepts
    for (int i = 0; i < 1000; ++i) {
        auto socket = std::make_unique<QLocalSocket>();
        socket->connectToServer(TfxCommRX::SocketPath("TApplication", "Rufbuch"));
        if (socket->state() != QLocalSocket::ConnectedState) break;
        waiting.push_back(std::move(socket));
    }

    TMSN buero = quickGroup();
    saveGroups({buero});
    isdnsim::IsdnSimFixture::Options options;
    options.speed = 1; // line time is wall-clock time: a stall shows as one
    ASSERT_TRUE(sim.start(options)) << qPrintable(sim.errorString());
    ScriptedDialogs dialogs;
    TfrmRufwart server;
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Connections().size(), 2);

    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, noise(8000 * 12, 8)));
    const int other = placeCall("called=4711 calling=301234 ton=national audio=" + callerWave + " hangup=10s");
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "ANSWER" && l.value("call") == QString::number(other); },
                            safetyNet));
    const int call = placeCall("called=4711 calling=309999 ton=national audio=" + callerWave + " hangup=2s");
    for (const int c : {other, call})
        ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "END" && l.value("call") == QString::number(c); },
                                safetyNet));
    ::kill(pid_t(journal.processId()), SIGCONT);

    // Offered to answered: the ring delay (one second counted down, then the answer) and no more.
    qint64 offeredUs = -1, answeredUs = -1;
    QString plci;
    for (const TranscriptLine& l : sim.lines()) {
        if (l.name == "CALL" && l.value("call") == QString::number(call)) {
            offeredUs = l.us;
            plci = l.value("plci");
        }
        if (answeredUs < 0 && !plci.isEmpty() && l.name == "CONNECT_RESP" && l.value("plci") == plci &&
            l.number("reject") == 0)
            answeredUs = l.us;
    }
    ASSERT_GE(offeredUs, 0);
    ASSERT_GE(answeredUs, 0);
    const qint64 ringDelayMs = (buero.AnnahmeSek + 1) * 1000;
    EXPECT_LT((answeredUs - offeredUs) / 1000, ringDelayMs + 200);

    // The other line: no block lost, and its blocks were taken one after the other all along.
    int otherAppl = 0;
    qint64 lastUs = -1, longestGapUs = 0; // from its answer on
    for (const TranscriptLine& l : sim.lines())
        if (l.name == "ANSWER" && l.value("call") == QString::number(other)) {
            otherAppl = int(l.number("appl"));
            lastUs = l.us;
        }
    ASSERT_GE(lastUs, 0);
    int taken = 0;
    for (const TranscriptLine& l : sim.lines()) {
        EXPECT_NE(l.name, "DROP") << qPrintable(l.value("call"));
        if (l.name != "DATA_B3_RESP" || l.appl != otherAppl || l.us < lastUs) continue;
        longestGapUs = std::max(longestGapUs, l.us - lastUs);
        lastUs = l.us;
        ++taken;
    }
    EXPECT_GT(taken, 50);
    EXPECT_LT(longestGapUs / 1000, 500) << "a block comes every 128 ms";
    EXPECT_EQ(messages("Büro").size(), 2u);
}

// Switching off just as a greeting ends, with listening in: the connection being destroyed still
// gets the confirmations of its last blocks, and must not take the sound card on its way out.
TEST_F(ServerLine, SwitchingOffAtTheEndOfAGreetingLeavesNoListenerBehind)
{
    TMSN buero = quickGroup();
    buero.Mithoeren = true;
    saveGroups({buero});
    startLine();
    ScriptedDialogs dialogs;
    TfrmRufwart server;
    ASSERT_TRUE(server.Start());
    const int call = placeCall("called=4711 calling=301234 ton=national hangup=60s");
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "ANSWER" && l.value("call") == QString::number(call); },
                            safetyNet));
    ASSERT_TRUE(waitForLine([](const TranscriptLine& l) { return l.name == "DATA_B3_REQ"; }, safetyNet));
    // The greeting's first blocks air and their confirmations queue up unhandled; switching off
    // handles them while it waits for the line to clear.
    QThread::msleep(400);
    server.popupTrayEinClick();
    EXPECT_FALSE(server.Ein());
    EXPECT_EQ(server.MonitoredConnection(), nullptr);
    EXPECT_FALSE(server.WaveIn.IsOpen());
    const QByteArray microphone(1024, '\x80');
    server.WaveInData(reinterpret_cast<const quint8*>(microphone.constData()), int(microphone.size()));
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "END" && l.value("call") == QString::number(call); },
                            safetyNet));
}

// The end of a call asks for the journal, which cannot be started: nothing waits for a person in
// the middle of that end. The notice goes out for this call's message, and the next call on the same
// connection is recorded whole.
TEST_F(ServerLine, FailingJournalStartAtACallsEndStopsNothing)
{
    changeSettings([](TEinstellungenAllgemein& s) { s.CapiMaxBDataChannel = 1; });
    MailSinkProcess sink(install + "sink");
    ASSERT_NE(sink.port(), 0);
    writeMailSettings(sink.port(), 20);
    TMSN buero = quickGroup();
    buero.Restore = true; // start the journal after each message; there is none beside the server
    buero.Mail = true;
    buero.MailTo = "chef@example.org";
    saveGroups({buero});
    startLine();
    ScriptedDialogs dialogs; // any box fails the test
    TfrmRufwart server;
    QStringList notices;
    QObject::connect(&server, &TfrmRufwart::notice, [&](const QString& text) { notices << text; });
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Connections().size(), 1);

    const QString callerWave = sim.folder() + "/caller.wav";
    const std::vector<qint16> said = noise(8000 * 4, 21);
    ASSERT_TRUE(writeWave(callerWave, said));
    const int first = placeCall("called=4711 calling=301234 ton=national audio=" + callerWave + " hangup=4s");
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "END" && l.value("call") == QString::number(first); },
                            safetyNet));
    ASSERT_TRUE(waitUntil([&] { return !server.Connections().first()->HasCall(); }, safetyNet));
    const int second = placeCall("called=4711 calling=309876 ton=national audio=" + callerWave + " hangup=4s");
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "END" && l.value("call") == QString::number(second); },
                            safetyNet));
    ASSERT_TRUE(waitUntil([&] { return sink.received() == 2; }, safetyNet))
        << sink.received() << " " << qPrintable(errorLogLines().join('\n'));
    EXPECT_EQ(sink.message(1).value("subject").toString(), "Anruf von  (0301234) auf Leitung Büro (4711)");
    EXPECT_EQ(sink.message(2).value("subject").toString(), "Anruf von  (0309876) auf Leitung Büro (4711)");
    EXPECT_EQ(notices.size(), 2);
    EXPECT_TRUE(notices.value(0).startsWith("Journal (")) << qPrintable(notices.value(0));
    const auto stored = messages("Büro");
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& message : stored) {
        EXPECT_TRUE(message->Aufgenommen);
        // All the caller said after the greeting and the beep: a recording cut off by a box's event
        // loop would be far shorter.
        EXPECT_GT(QFileInfo(message->WavFile).size(), 2 * 8000) << qPrintable(message->Nummer);
    }
}

// The controller goes away: the user reads of the loss once, and the release of the application
// that went with it adds no error of its own.
TEST_F(ServerLine, ALostControllerIsToldOnceAndItsReleaseSaysNothingMore)
{
    saveGroups({quickGroup()});
    startLine();
    ScriptedDialogs dialogs;
    TfrmRufwart server;
    ASSERT_TRUE(server.Start());
    ASSERT_EQ(server.Connections().size(), 2);
    for (TfrmConnection* connection : server.Connections()) {
        const int appl = int(connection->Capi.ApplId());
        ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "LISTEN_CONF" && l.appl == appl; }));
    }
    // Each application finds its connection closed and says so, unless the first one's loss has
    // already switched the machine off; nothing else is asked.
    dialogs.expectError("Capi-Get-Fehler").expectError("Capi-Get-Fehler").mayBeLeftOut();
    sim.stop();
    ASSERT_TRUE(waitUntil([&] { return !server.Ein(); }, safetyNet));
    EXPECT_TRUE(server.Connections().isEmpty());
    waitUntil([] { return false; }, 300); // a late box would come by now
    EXPECT_TRUE(dialogs.finished());
    EXPECT_EQ(errorLogLines().filter("Verbindung zum Controller verloren").size(), 1) << qPrintable(errorLogLines().join('\n'));
}
