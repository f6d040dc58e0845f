// The binding, registration, message pump and trace, driven against the stand-in library.
#include "CapiTestSupport.h"

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "support/TestEnvironment.h"
#include "support/WriteFailure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QThread>
#include <QtEndian>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Records the error boxes and the thread that raised each.
class RecordingDialogs final : public Dialogs {
public:
    // Installs itself as the dialogs instance for its lifetime, so every error box the component
    // raises lands here; the destructor removes it again.
    RecordingDialogs() { setInstance(this); }
    ~RecordingDialogs() override { setInstance(nullptr); }
    QStringList errors() const
    {
        QMutexLocker lock(&m_mutex);
        return m_errors;
    }
    bool allInMainThread() const
    {
        QMutexLocker lock(&m_mutex);
        return m_allInMainThread;
    }
    Button error(const QString& text, const Buttons&) override
    {
        QMutexLocker lock(&m_mutex);
        m_errors << text;
        // Stays false once any error box came from a thread other than the main one.
        m_allInMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        return Button::OK;
    }
    Button ask(const QString&, const QString&, const Buttons&, Icon) override { return Button::None; }
    std::optional<QString> input(const QString&, const QString&, const QString&) override { return {}; }
    void info(const QString&) override {}
    std::optional<QString> chooseFile(const QString&, const QString&, const QString&) override { return {}; }
    std::optional<QString> chooseSaveFile(const QString&, const QString&, const QString&) override
    {
        return {};
    }
    std::optional<QString> chooseFolder(const QString&, const QString&) override { return {}; }

private:
    mutable QMutex m_mutex;
    QStringList m_errors;
    bool m_allInMainThread = true;
};

using Binding = CapiTest;
using Registration = CapiTest;
using Exchange = CapiTest;
using Pump = CapiTest;
using Trace = CapiTest;

} // namespace

// ---- binding and card questions ---------------------------------------------------------------------

TEST_F(Binding, WithoutTheLibraryEverythingIsEmptyAndRegistrationFails)
{
    // A path that cannot be loaded: every card question answers empty, and registration fails with
    // 0x1009.
    TCapi20Temp::setLibraryName(QStringLiteral("/nonexistent/libcapi20.so.3"));
    TCapi20 capi;
    capi.setLogFile(tracePath);
    EXPECT_FALSE(capi.DLLInstalled());
    EXPECT_FALSE(capi.CardInstalled());
    EXPECT_EQ(capi.CardManufacturer(), QString());
    EXPECT_EQ(capi.CardSerialNumber(), QString());
    EXPECT_EQ(capi.GetVersion(), QString());
    EXPECT_EQ(capi.GetNumController(), 0);
    EXPECT_EQ(capi.GetNumChannels(), 0);
    EXPECT_EQ(capi.ProfileText(1), QString());

    EXPECT_FALSE(capi.Register());
    // 0x1009 is the code that CapiErrorText names CAPI not installed.
    EXPECT_EQ(capi.LastError(), 0x1009);
    EXPECT_FALSE(capi.IsRegistered());
    EXPECT_FALSE(capi.PumpRunning());
    QByteArray msg = capiMsg(CapiCmd::LISTEN, CapiCmd::REQ, 0, "01000000");
    EXPECT_EQ(capi.PutMessage(msg), -1);
    // The failed registration is traced too, with application 0 and the hex sizes 0800 = 2048,
    // 0001, 0007 and 0400 = 1024.
    EXPECT_EQ(traceLines().last(), QStringLiteral("Register: Appl#0000 (MsgBfrSize:0800 MaxConn:0001 "
                                                  "MaxBDataBlocks:0007 MaxBDataLen:0400): ERR#1009"));
}

TEST_F(Binding, TheLibraryNameComesFromTheEnvironmentUnlessSet)
{
    TCapi20Temp::setLibraryName({});
    // With no name set, the environment variable decides; once it is unset, the default name is
    // used.
    qputenv("RUF_CAPI_LIBRARY", CAPI_STANDIN_PATH);
    EXPECT_EQ(TCapi20Temp::libraryName(), QStringLiteral(CAPI_STANDIN_PATH));
    EXPECT_TRUE(TCapi20Temp().DLLInstalled());
    qunsetenv("RUF_CAPI_LIBRARY");
    EXPECT_EQ(TCapi20Temp::libraryName(), QStringLiteral("libcapi20.so.3"));
}

TEST_F(Binding, TheInstalledLibraryLoadsByItsNameAndNeedsAConfiguration)
{
    // Loads the host's own libcapi20.so.3. A host-wide configuration could make a card reachable,
    // so the test is skipped then.
    if (QFile::exists(QStringLiteral("/etc/capi20.conf"))) GTEST_SKIP() << "a host-wide configuration exists";
    TCapi20Temp::setLibraryName({});
    TCapi20Temp capi; // HOME is a fresh directory without .capi20rc
    EXPECT_TRUE(capi.DLLInstalled());
    EXPECT_FALSE(capi.CardInstalled());
    EXPECT_EQ(capi.LastError(), 0x1009);
    EXPECT_EQ(capi.GetNumChannels(), 0);
}

TEST_F(Binding, CardInformationComesFromTheLibrary)
{
    // Version 2.0 with manufacturer version 48.107 comes out as "2.0   (48.107)".
    standin_set_card("Hersteller X", "1234567", 2, 0, 48, 107);
    standin_set_profile(0, reinterpret_cast<const unsigned char*>(profile(2, 0, 0).constData()));
    standin_set_profile(
        1, reinterpret_cast<const unsigned char*>(profile(2, 2, 0x1C, 0x3, 0x1F, 0x10001).constData()));
    TCapi20Temp capi;
    EXPECT_TRUE(capi.DLLInstalled());
    EXPECT_TRUE(capi.CardInstalled());
    EXPECT_EQ(capi.CardManufacturer(), QStringLiteral("Hersteller X"));
    EXPECT_EQ(capi.CardSerialNumber(), QStringLiteral("1234567"));
    EXPECT_EQ(capi.GetVersion(), QStringLiteral("2.0   (48.107)"));
    EXPECT_EQ(capi.GetNumController(), 2);
    EXPECT_EQ(capi.GetNumChannels(), 2);
    // Still empty after GetNumChannels; the services are only filled once ProfileText has read the
    // profile, as the next check shows.
    EXPECT_EQ(capi.SupportedServices(), TCapiSuppServices());
    EXPECT_EQ(capi.ProfileText(1), QStringLiteral("Opt:0x001C B1:0x0003 B2:0x001F B3:0x10001"));
    // Options bits 2, 3 and 4.
    EXPECT_EQ(capi.SupportedServices(), TCapiSuppService::ssHandSet | TCapiSuppService::ssDTMF |
                                            TCapiSuppService::ssSupplementaryServices);
    // Members are only ever added.
    standin_set_profile(1, reinterpret_cast<const unsigned char*>(profile(2, 2, 0).constData()));
    EXPECT_EQ(capi.ProfileText(1), QStringLiteral("Opt:0x0000 B1:0x0003 B2:0x0003 B3:0x0001"));
    EXPECT_TRUE(capi.SupportedServices().testFlag(TCapiSuppService::ssDTMF));
}

TEST_F(Binding, NoControllerGivesNoProfileAndNoServices)
{
    standin_set_profile(1, reinterpret_cast<const unsigned char*>(profile(0, 2, 0x1C).constData()));
    TCapi20Temp capi;
    EXPECT_EQ(capi.GetNumController(), 0);
    EXPECT_EQ(capi.GetNumChannels(), 0);
    EXPECT_EQ(capi.ProfileText(1), QString());
    EXPECT_EQ(capi.SupportedServices(), TCapiSuppServices());
}

TEST_F(Binding, AnUnreachableControllerLeavesItsErrorForTheCaller)
{
    standin_set_installed(0x1009);
    TCapi20Temp capi;
    EXPECT_FALSE(capi.CardInstalled());
    EXPECT_EQ(capi.GetNumController(), 0);
    EXPECT_EQ(capi.LastError(), 0x1009);
    EXPECT_EQ(CapiErrorText(capi.LastError(), true), QStringLiteral("CAPI not installed (0x1009)"));
}

TEST(CapiErrorText, TextsAndCodes)
{
    // The last rows show a code above 16 bits printed as it is and -1 printed as FFFFFFFF.
    struct Row {
        qint32 code;
        bool withCode;
        const char* text;
    } rows[] = {
        {0x0000, false, "kein Fehler"},
        {0x0000, true, "kein Fehler (0x0000)"},
        {0x0003, false, "Alert already sent by another application"},
        {0x100A, false, "Controller does not support external equipment"},
        {0x1103, false,
         "The message could not be accepted because of a queue full condition !! The error code does not "
         "imply "
         "that CAPI cannot receive messages directed to another controller, PLCI or NCCI"},
        {0x2002, true, "Illegal Controller / PLCI / NCCI (0x2002)"},
        {0x300D, false, "Reset procedure not supported by current protocol"},
        {0x3319, false, "Illegal parameter coding (e.g. SFF coding error)"},
        {0x3490, false, "Normal call clearing"},
        {0x34FF, true, "Interworking, unspecified (0x34FF)"},
        {0x3484, false, "unbekannter Fehler"}, // a Q.931 cause the table lacks
        {0x12345, true, "unbekannter Fehler (0x12345)"},
        {-1, true, "unbekannter Fehler (0xFFFFFFFF)"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CapiErrorText(row.code, row.withCode), QString::fromUtf8(row.text)) << std::hex << row.code;
}

// ---- registration -------------------------------------------------------------------------------------

TEST_F(Registration, RegisterTracesTheCardAndStartsThePump)
{
    // Options 0x08 turn on ssDTMF, which is checked after the trace.
    installCard(0x08);
    TCapi20 capi;
    capi.setLogFile(tracePath);
    ASSERT_TRUE(capi.Register());
    EXPECT_TRUE(capi.IsRegistered());
    EXPECT_EQ(capi.ApplId(), 1u);
    EXPECT_EQ(capi.MsgBufferSize(), 2048u);
    unsigned connections = 0, blocks = 0, length = 0;
    standin_register_args(&connections, &blocks, &length);
    // The component asks for one connection and 7 blocks of 1024 bytes. 128 + 1024 is below 2048,
    // so the buffer stays at 2048.
    EXPECT_EQ(connections, 1u);
    EXPECT_EQ(blocks, 7u);
    EXPECT_EQ(length, 1024u);
    // 1000 is the idle interval; the pump test shows it drop to 20 during a call.
    EXPECT_EQ(capi.PollingInterval(), 1000);
    EXPECT_TRUE(capi.PumpRunning());
    EXPECT_EQ(
        traceLines(),
        QStringList({"Capi-Modus: Polling", "Capi-Info: Version=\"2.0   (48.107)\"",
                     "Card-Info: Hersteller=\"Hersteller X\", Serial#=\"1234567\", Ctrlr=1, Channels=2, "
                     "Profile1=\"Opt:0x0008 B1:0x0003 B2:0x0003 B3:0x0001\"",
                     "Register: Appl#0001 (MsgBfrSize:0800 MaxConn:0001 MaxBDataBlocks:0007 "
                     "MaxBDataLen:0400): ERR#0000"}));
    EXPECT_TRUE(capi.SupportedServices().testFlag(TCapiSuppService::ssDTMF));

    // A second registration changes nothing and traces nothing.
    EXPECT_TRUE(capi.Register());
    EXPECT_EQ(traceLines().size(), 4);
    EXPECT_EQ(standin_registered_count(), 1u);

    EXPECT_TRUE(capi.Release());
    EXPECT_FALSE(capi.IsRegistered());
    EXPECT_FALSE(capi.PumpRunning());
    EXPECT_EQ(traceLines().last(), QStringLiteral("Release: Appl#0001: ERR#0000"));
    // Releasing a second time fails and traces that the application was already released.
    EXPECT_FALSE(capi.Release());
    EXPECT_EQ(traceLines().last(), QStringLiteral("Release: Appl. schon released"));
}

TEST_F(Registration, CardTextsReachTheTraceAsTheyAre)
{
    installCard();
    // Percent signs in the card texts must reach the trace literally, not be taken as
    // placeholders.
    standin_set_card("100%1 %3", "%2", 2, 0, 48, 107);
    TCapi20Temp capi;
    capi.setLogFile(tracePath);
    ASSERT_TRUE(capi.Register());
    EXPECT_EQ(traceLines().at(1), QStringLiteral("Card-Info: Hersteller=\"100%1 %3\", Serial#=\"%2\", Ctrlr=1, "
                                                 "Channels=2, Profile1=\"Opt:0x0000 B1:0x0003 B2:0x0003 "
                                                 "B3:0x0001\""));
    capi.Release();
}

TEST_F(Registration, FailedRegistrationStartsNoPump)
{
    installCard();
    // Registration is refused with 0x1001, and the next id stays 1.
    standin_set_register_result(0x1001, 1);
    TCapi20 capi;
    capi.MsgModus = TGetMessageModus::gmThread;
    capi.setLogFile(tracePath);
    EXPECT_FALSE(capi.Register());
    EXPECT_FALSE(capi.IsRegistered());
    EXPECT_FALSE(capi.PumpRunning());
    EXPECT_EQ(capi.LastError(), 0x1001);
    // In thread mode the first trace line names the mode.
    EXPECT_EQ(traceLines().first(), QStringLiteral("Capi-Modus: Thread"));
    EXPECT_TRUE(traceLines().last().endsWith(QStringLiteral("): ERR#1001")));
}

TEST_F(Registration, FailedReleaseKeepsTheRegistrationButStopsThePump)
{
    installCard();
    for (TGetMessageModus modus : {TGetMessageModus::gmPolling, TGetMessageModus::gmThread}) {
        // Cleared at the top of each round so that a forced failure from the previous round cannot
        // carry over.
        standin_set_release_result(0);
        TCapi20 capi;
        capi.MsgModus = modus;
        ASSERT_TRUE(capi.Register());
        EXPECT_TRUE(capi.PumpRunning());
        standin_set_release_result(0x1101);
        EXPECT_FALSE(capi.Release());
        EXPECT_TRUE(capi.IsRegistered());
        EXPECT_FALSE(capi.PumpRunning());
        // -1 marks a pump that is not running.
        EXPECT_EQ(capi.PollingInterval(), -1);
        standin_set_release_result(0);
        EXPECT_TRUE(capi.Release());
    }
}

TEST_F(Registration, TheBareComponentRegistersWithoutModusLineOrPump)
{
    installCard();
    // TCapi20Temp traces no mode line and starts no pump, so the version line comes first.
    TCapi20Temp capi;
    capi.setLogFile(tracePath);
    ASSERT_TRUE(capi.Register());
    EXPECT_TRUE(traceLines().first().startsWith(QStringLiteral("Capi-Info: Version=")));
    EXPECT_TRUE(capi.Release());
}

TEST_F(Registration, TheApplicationSocketSendsWithoutDelayAndBrokenPipesDoNotKill)
{
    installCard();
    TCapi20 capi;
    ASSERT_TRUE(capi.Register());
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(getsockopt(standin_fileno(capi.ApplId()), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
    EXPECT_EQ(noDelay, 1);
    struct sigaction action {};
    // Reads the current SIGPIPE disposition without changing it.
    sigaction(SIGPIPE, nullptr, &action);
    EXPECT_EQ(action.sa_handler, SIG_IGN);
    capi.Release();
}

// ---- putting and getting ------------------------------------------------------------------------------

TEST_F(Exchange, RequestsAreNumberedFromTheFifteenBitCounter)
{
    installCard();
    TCapi20 capi;
    // Before registration a put returns -1 and never reaches the library.
    QByteArray notSent = capiMsg(CapiCmd::LISTEN, CapiCmd::REQ, 0, "01000000");
    EXPECT_EQ(capi.PutMessage(notSent), -1);
    EXPECT_EQ(standin_put_count(), 0u);
    ASSERT_TRUE(capi.Register());

    struct Row {
        quint8 subCommand;
        quint16 number;
        quint16 sent;
    } rows[] = {
        {CapiCmd::REQ, 0, 1},           // next request number
        {CapiCmd::REQ, 0x1234, 0x1234}, // a number of the caller's own is kept
        {CapiCmd::REQ, 0, 2},
        {CapiCmd::RESP, 0, 0}, // responses keep what they carry
        {CapiCmd::RESP, 0x0042, 0x0042},
    };
    for (const Row& row : rows) {
        // Application id 0x7777 is expected to be overwritten with the registered id 1.
        QByteArray msg = capiMsg(CapiCmd::LISTEN, row.subCommand, row.number, "01000000", 0x7777);
        EXPECT_EQ(capi.PutMessage(msg), 0);
        const QByteArray sent = puts().last();
        EXPECT_EQ(qFromLittleEndian<quint16>(sent.constData() + 2), 1) << "application id stamped";
        EXPECT_EQ(qFromLittleEndian<quint16>(sent.constData() + 6), row.sent);
        // PutMessage writes its stamps into the caller's message, so that message equals what the
        // library received.
        EXPECT_EQ(sent, msg) << "the caller's message carries the same stamps";
    }

    // Receiving a higher number moves the counter up to it; at 0x7FFF the next request gets 0.
    deliver(capi, capiMsg(CapiCmd::LISTEN, CapiCmd::CONF, 0x7FFF, "01000000 0000"));
    EXPECT_EQ(capi.MessageCounter(), 0x7FFF);
    deliver(capi, capiMsg(CapiCmd::LISTEN, CapiCmd::CONF, 0x0005, "01000000 0000"));
    EXPECT_EQ(capi.MessageCounter(), 0x7FFF) << "a lower number does not move it down";
    QByteArray next = capiMsg(CapiCmd::ALERT, CapiCmd::REQ, 0, "01010000 00");
    capi.PutMessage(next);
    EXPECT_EQ(qFromLittleEndian<quint16>(puts().last().constData() + 6), 0);
    capi.Release();
}

TEST_F(Exchange, AMessageForAnotherApplicationIsDroppedAfterItsTraceLine)
{
    installCard();
    TCapi20 capi;
    capi.setLogFile(tracePath);
    int handled = 0;
    capi.OnGetMessage = [&](TCapi20Temp*, PCapiMsg) { ++handled; };
    ASSERT_TRUE(capi.Register());
    PCapiMsg msg = nullptr;
    // Nothing is queued, so the answer is 0x1104. The blocking-get count checked below shows that
    // the library's get was not called here.
    EXPECT_EQ(capi.GetMessage(msg), 0x1104);

    const QByteArray foreign = capiMsg(CapiCmd::LISTEN, CapiCmd::CONF, 0x0100, "01000000 0000", 0x0999);
    standin_queue_raw(capi.ApplId(), reinterpret_cast<const unsigned char*>(foreign.constData()),
                      size_t(foreign.size()));
    EXPECT_EQ(capi.GetMessage(msg), 0x1104);
    EXPECT_EQ(msg, nullptr);
    EXPECT_EQ(capi.MessageCounter(), 0);
    // The trace carries code 1101 although GetMessage returns 0x1104. The bytes read 0E 00 =
    // length 14, 99 09 = id 0x0999, 05 81 = LISTEN CONF, 00 01 = number 0x0100.
    EXPECT_EQ(traceLines().last(),
              QStringLiteral("Get: ERR#1101 APPL#0999 MSG#0100 (LISTEN-CONF:0E 00 99 09 05 81 "
                             "00 01 - 01 00 00 00 00 00 )"));
    // The dropped message is gone, so a polling step hands nothing to OnGetMessage.
    capi.PollingStep();
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(standin_blocking_gets(), 0u) << "the library's get blocks when nothing is pending";
    capi.Release();
    // After release GetMessage answers -1.
    EXPECT_EQ(capi.GetMessage(msg), -1);
}

TEST_F(Exchange, ADataRequestTooLongForTheLibraryIsRefused)
{
    installCard();
    TCapi20Ext capi;
    capi.RaiseError = false;
    ASSERT_TRUE(capi.Register());
    standin_clear_puts();
    // Static, so that 4096 zeroed bytes cover both lengths.
    static char data[4096];
    EXPECT_EQ(capi.DataB3Req(2146, data, 1), 0) << "30 + 2146 bytes fit the library's buffer";
    // One byte more gives 0x300C and is never put, as the single recorded put shows.
    EXPECT_EQ(capi.DataB3Req(2147, data, 2), 0x300C);
    EXPECT_EQ(standin_put_count(), 1u);
    capi.Release();
}

// ---- the pump -----------------------------------------------------------------------------------------

TEST_F(Pump, PollingDrainsTheQueueAndSpeedsUpDuringACall)
{
    installCard();
    TCapi20 capi;
    QList<quint8> seen;
    capi.OnGetMessage = [&](TCapi20Temp*, PCapiMsg msg) { seen << msg->Command; };
    ASSERT_TRUE(capi.Register());
    const QByteArray connectInd =
        capiMsg(CapiCmd::CONNECT, CapiCmd::IND, 1, "01010000 1000 00 00 00 00 00 00 00 00");
    const QByteArray alertConf = capiMsg(CapiCmd::ALERT, CapiCmd::CONF, 2, "01010000 0000");
    // Both messages are queued before one polling step, which must fetch and dispatch them in
    // order.
    for (const QByteArray& msg : {connectInd, alertConf})
        standin_queue(capi.ApplId(), reinterpret_cast<const unsigned char*>(msg.constData()),
                      size_t(msg.size()), nullptr, 0);
    capi.PollingStep();
    EXPECT_EQ(seen, QList<quint8>({CapiCmd::CONNECT, CapiCmd::ALERT}));
    // After the CONNECT IND the interval is 20. The LISTEN CONF delivered next brings it back to
    // 1000.
    EXPECT_EQ(capi.PollingInterval(), 20);
    EXPECT_TRUE(capi.PumpRunning());
    deliver(capi, capiMsg(CapiCmd::LISTEN, CapiCmd::CONF, 3, "01000000 0000"));
    EXPECT_EQ(capi.PollingInterval(), 1000);
    // No get was made on an empty queue.
    EXPECT_EQ(standin_blocking_gets(), 0u);
    capi.Release();
}

TEST_F(Pump, TheWorkerHandsEachMessageToTheMainThreadAndWaitsForIt)
{
    installCard();
    TCapi20 capi;
    capi.MsgModus = TGetMessageModus::gmThread;
    QList<quint16> numbers;
    bool mainThread = true;
    quint16 counterDuringFirst = 0;
    capi.OnGetMessage = [&](TCapi20Temp* sender, PCapiMsg msg) {
        mainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        // Only the first handler sleeps before reading the counter. A fetch moves the counter to
        // the fetched number, so a worker that ran ahead would leave 11 or 12 there.
        if (numbers.isEmpty()) {
            QThread::msleep(100); // time enough for a worker that does not wait to fetch the next
            counterDuringFirst = sender->MessageCounter();
        }
        numbers << msg->MsgNumber;
    };
    ASSERT_TRUE(capi.Register());
    for (quint16 number : {10, 11, 12}) {
        const QByteArray msg = capiMsg(CapiCmd::ALERT, CapiCmd::CONF, number, "01010000 0000");
        standin_queue(capi.ApplId(), reinterpret_cast<const unsigned char*>(msg.constData()),
                      size_t(msg.size()), nullptr, 0);
    }
    // Gives the worker and the main thread time to hand over all three messages.
    EXPECT_TRUE(waitUntil([&] { return numbers.size() == 3; }));
    EXPECT_EQ(numbers, QList<quint16>({10, 11, 12}));
    EXPECT_TRUE(mainThread);
    EXPECT_EQ(counterDuringFirst, 10) << "the next message was fetched before the first was handled";
    EXPECT_TRUE(capi.Release());
    EXPECT_FALSE(capi.PumpRunning());
    EXPECT_EQ(standin_blocking_gets(), 0u);
}

TEST_F(Pump, ReleaseFromAnEventHandlerEndsTheWorker)
{
    installCard();
    TCapi20 capi;
    capi.MsgModus = TGetMessageModus::gmThread;
    bool released = false;
    // Release runs inside the handler that the worker's message triggered.
    capi.OnGetMessage = [&](TCapi20Temp* sender, PCapiMsg) { released = sender->Release(); };
    ASSERT_TRUE(capi.Register());
    const QByteArray msg = capiMsg(CapiCmd::ALERT, CapiCmd::CONF, 1, "01010000 0000");
    standin_queue(capi.ApplId(), reinterpret_cast<const unsigned char*>(msg.constData()), size_t(msg.size()),
                  nullptr, 0);
    EXPECT_TRUE(waitUntil([&] { return released; }));
    EXPECT_FALSE(capi.PumpRunning());
    // And registering anew from there works too.
    EXPECT_TRUE(capi.Register());
    EXPECT_TRUE(capi.PumpRunning());
    EXPECT_TRUE(capi.Release());
}

TEST_F(Pump, WorkerErrorsReachTheUserInTheMainThreadAndTheWorkerGoesOn)
{
    installCard();
    RecordingDialogs dialogs;
    TCapi20 capi;
    capi.MsgModus = TGetMessageModus::gmThread;
    int handled = 0;
    capi.OnGetMessage = [&](TCapi20Temp*, PCapiMsg) { ++handled; };
    ASSERT_TRUE(capi.Register());
    // Every wait now fails with 0x1108, which the worker must report as an error box.
    standin_set_wait_result(0x1108);
    EXPECT_TRUE(waitUntil([&] { return !dialogs.errors().isEmpty(); }));
    // Cleared again, so the worker's next wait succeeds and the queued message gets handled.
    standin_set_wait_result(0);
    EXPECT_EQ(dialogs.errors().first(),
              QStringLiteral("Capi-WaitForSignal-Fehler: OS Resource error (no memory ?) (0x1108)"));
    const QByteArray msg = capiMsg(CapiCmd::ALERT, CapiCmd::CONF, 1, "01010000 0000");
    standin_queue(capi.ApplId(), reinterpret_cast<const unsigned char*>(msg.constData()), size_t(msg.size()),
                  nullptr, 0);
    EXPECT_TRUE(waitUntil([&] { return handled == 1; }));
    // Every error box the worker caused was raised through the main thread.
    EXPECT_TRUE(dialogs.allInMainThread());
    capi.Release();
}

TEST_F(Pump, ALostConnectionIsReportedOnceInsteadOfSpinning)
{
    installCard();
    for (TGetMessageModus modus : {TGetMessageModus::gmPolling, TGetMessageModus::gmThread}) {
        RecordingDialogs dialogs;
        TCapi20 capi;
        capi.MsgModus = modus;
        ASSERT_TRUE(capi.Register());
        standin_close_line(capi.ApplId());
        // Only the polling component needs a step to notice; the worker notices by itself.
        if (modus == TGetMessageModus::gmPolling) capi.PollingStep();
        EXPECT_TRUE(waitUntil([&] { return !dialogs.errors().isEmpty(); }));
        EXPECT_TRUE(capi.ConnectionLost());
        EXPECT_EQ(dialogs.errors(),
                  QStringList({"Capi-Get-Fehler: OS Resource error (no memory ?) (0x1108)"}));
        EXPECT_EQ(capi.LastError(), 0x1108);
        QByteArray msg = capiMsg(CapiCmd::ALERT, CapiCmd::REQ, 0, "01010000 00");
        EXPECT_EQ(capi.PutMessage(msg), 0x1108) << "a send into a closed line is no success";
        // Give a spinning pump a moment to show itself.
        waitUntil([] { return false; }, 300);
        // Still exactly one error box after the pause.
        EXPECT_EQ(dialogs.errors().size(), 1);
        if (modus == TGetMessageModus::gmPolling) {
            // The stopped pump is checked only in polling mode.
            EXPECT_FALSE(capi.PumpRunning());
        }
        EXPECT_TRUE(capi.Release());
    }
}

// ---- trace --------------------------------------------------------------------------------------------

TEST_F(Trace, ListenRequestLine)
{
    installCard();
    TCapi20Ext capi;
    capi.setLogFile(tracePath);
    ASSERT_TRUE(capi.Register());
    capi.ListenReq(0, 0x10012, 0);
    // The header reads 1A 00 = length 26, application 0001, 05 80 = LISTEN REQ and number 0001,
    // followed by the parameters after the dash.
    EXPECT_EQ(traceLines().last(),
              QStringLiteral("Put: ERR#0000 APPL#0001 MSG#0001 (LISTEN-REQ:1A 00 01 00 05 80 "
                             "01 00 - 01 00 00 00 00 00 00 00 12 00 01 00 00 00 00 00 00 00 )"));
    // The line before the put lists the supplementary services, here none.
    EXPECT_EQ(traceLines().at(traceLines().size() - 2), QStringLiteral("Suppl. Services: -"));
    capi.Release();
}

TEST_F(Trace, LinesWithoutNameCodeOrMessage)
{
    installCard();
    TCapi20Ext capi;
    capi.RaiseError = false;
    capi.setLogFile(tracePath);
    ASSERT_TRUE(capi.Register());
    // MANUFACTURER has no name: the suffix follows the parenthesis.
    deliver(capi, capiMsg(CapiCmd::MANUFACTURER, CapiCmd::IND, 2, "01000000 44434241 07"));
    const QStringList lines = traceLines();
    EXPECT_EQ(lines.at(lines.size() - 2),
              QStringLiteral(
                  "Get: ERR#0000 APPL#0001 MSG#0002 (-IND:11 00 01 00 FF 82 02 00 - 01 00 00 00 44 43 42 "
                  "41 07 )"));
    // The component answers the indication with a response that has the same number and
    // parameters, traced as a put.
    EXPECT_EQ(lines.last(),
              QStringLiteral("Put: ERR#0000 APPL#0001 MSG#0002 (-RESP:11 00 01 00 FF 83 02 00 - 01 00 "
                             "00 00 44 43 42 41 07 )"));
    // An unknown subcommand has no suffix; a message of length 0 no message part; -1 no code.
    const QByteArray odd = capiMsg(CapiCmd::ALERT, 0x55, 3, "");
    // Subcommand 0x55 is unknown, so ALERT has no suffix, and with no parameters nothing follows
    // the dash.
    capi.WriteTrace(QStringLiteral("Odd"), 0x2001, reinterpret_cast<PCapiMsg>(odd.constData()));
    const QByteArray empty(8, '\0');
    capi.WriteTrace(QStringLiteral("Empty"), 0, reinterpret_cast<PCapiMsg>(empty.constData()));
    capi.WriteTrace(QStringLiteral("None"), -1, nullptr);
    capi.WriteTrace(QStringLiteral("Queue empty is never traced"), 0x1104, nullptr);
    // These are the last three lines; the 0x1104 call added none.
    EXPECT_EQ(traceLines().mid(traceLines().size() - 3),
              QStringList({"Odd: ERR#2001 APPL#0001 MSG#0003 (ALERT:08 00 01 00 01 55 03 00 - )",
                           "Empty: ERR#0000", "None"}));
    capi.Release();
}

TEST_F(Trace, ABlankOrUnwritableTraceFileDoesNotStopTheComponent)
{
    installCard();
    const QString cwd = QDir::currentPath();
    // A fresh working directory, so that any file the blank name created would show up in it.
    QDir::setCurrent(TestEnvironment::freshInstallDir());
    {
        TCapi20Ext capi;
        capi.setLogFile(QStringLiteral("   "));
        EXPECT_TRUE(capi.Register());
        capi.ListenReq(0, 0x10012, 0);
        EXPECT_TRUE(capi.Release());
        // No file was created in the working directory.
        EXPECT_TRUE(QDir::current().entryList(QDir::Files).isEmpty());
    }
    QDir::setCurrent(cwd);
    for (const QString& path :
         {TestEnvironment::freshInstallDir(), QStringLiteral("/nonexistent/dir/ab25log.txt")}) {
        TCapi20Ext capi;
        capi.setLogFile(path);
        EXPECT_TRUE(capi.Register()) << path.toStdString();
        EXPECT_TRUE(capi.Release());
    }
    {
        // While the FileSizeLimit of 0 is alive, registration and release must still succeed.
        FileSizeLimit full(0);
        TCapi20Ext capi;
        capi.setLogFile(tracePath);
        EXPECT_TRUE(capi.Register());
        EXPECT_TRUE(capi.Release());
    }
}

TEST_F(Trace, LinesOfSeveralComponentsAndThreadsNeverMix)
{
    installCard();
    constexpr int perWriter = 300;
    // 1000 parameter bytes make a 1008-byte message, whose length word is F0 03.
    const QByteArray big =
        capiMsg(CapiCmd::DATA_B3, CapiCmd::IND, 7, QByteArray(1000, 'A').toHex().constData());
    auto writer = [&](const QString& text) {
        TCapi20Temp capi;
        capi.setLogFile(tracePath);
        for (int i = 0; i < perWriter; ++i)
            capi.WriteTrace(text, 0, reinterpret_cast<PCapiMsg>(big.constData()));
    };
    // A second thread runs its own component on the same trace file alongside the main thread.
    QThread* other = QThread::create(writer, QStringLiteral("Other"));
    other->start();
    writer(QStringLiteral("Main"));
    other->wait();
    delete other;
    const QStringList lines = traceLines();
    // Each writer contributes 300 whole lines.
    ASSERT_EQ(lines.size(), 2 * perWriter);
    const QString tail =
        QStringLiteral(": ERR#0000 APPL#0001 MSG#0007 (DATA_B3-IND:F0 03 01 00 86 82 07 00 - ") +
        QStringLiteral("41 ").repeated(1000 - 8 + 8) + QLatin1Char(')');
    // Each line must be exactly one writer's complete text; a mixed line would match neither.
    for (const QString& line : lines)
        EXPECT_TRUE(line == QStringLiteral("Main") + tail || line == QStringLiteral("Other") + tail)
            << line.left(80).toStdString();
}
