// The server object against the stand-in CAPI library: a missing library, a missing controller, a
// controller that vanishes and a library that keeps failing; and the new-message blinker with the
// Scroll Lock light of a private X server.
#include "CapiTestSupport.h"

#include "call/Connection.h"
#include "config/ABConsts.h"
#include "config/EinstellungenTypes.h"
#include "config/MSNGruppen.h"
#include "ipc/Exchange.h"
#include "platform/Clock.h"
#include "server/Main.h"
#include "store/abNachricht.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnvironment.h"
#include "support/XServer.h"

#include <QFile>
#include <QProcess>

namespace {

constexpr int safetyNet = 20000; // ms; a limit against a hanging test, not a measurement

class ServerCapi : public CapiTest {
protected:
    void SetUp() override
    {
        CapiTest::SetUp();
        Clock::useSystemTime();
        install = TestEnvironment::freshInstallDir();
        ABConsts::setProgramPath(install + ABConsts::ServerProgramFile);
        TMSNGruppen groups;
        TMSN buero;
        buero.Name = "Büro";
        buero.MSN = {"4711"};
        groups.Gruppen = {buero};
        ASSERT_TRUE(groups.SaveGroups());
        settings([](TEinstellungenAllgemein&) {});
    }

    void settings(const std::function<void(TEinstellungenAllgemein&)>& change)
    {
        TEinstellungenAllgemein s(ABConsts::GeneralSettingsPath());
        s.RufUsePopup = false;
        s.CapiMaxBDataChannel = 1;
        change(s);
        ASSERT_TRUE(s.Save());
    }

    // The event loop for that long; what it does meanwhile is the test's to judge.
    static void runFor(int milliseconds) { waitUntil([] { return false; }, milliseconds); }

    QString install;
};

TNachricht newMessage(const QString& install)
{
    TNachricht message(install);
    message.Neu = true;
    message.Nummer = "0301234";
    message.Datum = QDateTime(QDate(2026, 3, 1), QTime(10, 0));
    EXPECT_TRUE(message.SaveInGroup("Büro"));
    return message;
}

} // namespace

TEST_F(ServerCapi, WithoutLibraryOrControllerTheServerRunsOffAndSwitchesOnWhenAsked)
{
    struct Case {
        const char* name;
        std::function<void(ServerCapi&)> breakIt;
        QString text;
    };
    const QString missing = install + "libcapi20-fehlt.so";
    const Case cases[] = {
        {"no library", [missing](ServerCapi&) { TCapi20Temp::setLibraryName(missing); },
         "Konnte CAPI nicht initialisieren!  (libcapi20.so.3 nicht gefunden)"},
        {"no controller", [](ServerCapi&) { standin_set_installed(CapiInfo::NotInstalled); },
         CapiErrorText(CapiInfo::NotInstalled, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installCard();
        c.breakIt(*this);
        ScriptedDialogs dialogs;
        dialogs.expectError(c.text).expectError(c.text);
        TfrmRufwart server;
        ASSERT_TRUE(server.Start());
        EXPECT_FALSE(server.Ein());
        EXPECT_TRUE(server.Connections().isEmpty());
        EXPECT_EQ(server.TrayIcon(), TfrmRufwart::IconOff);
        // Asked again while still broken: the same text, still off.
        server.popupTrayEinClick();
        EXPECT_FALSE(server.Ein());
        EXPECT_EQ(standin_registered_count(), 0u);

        // Mended, it switches on when asked.
        TCapi20Temp::setLibraryName(QStringLiteral(CAPI_STANDIN_PATH));
        standin_set_installed(0);
        server.popupTrayEinClick();
        EXPECT_TRUE(server.Ein());
        EXPECT_EQ(server.Connections().size(), 1);
        EXPECT_EQ(standin_registered_count(), 1u);
        EXPECT_EQ(server.TrayIcon(), TfrmRufwart::IconStandbyNoMsg);
    }
}

TEST_F(ServerCapi, RegistrationRefusedLeavesEinUnchecked)
{
    installCard();
    standin_set_register_result(CapiInfo::ResourceError, 1);
    ScriptedDialogs dialogs;
    dialogs.expectError("CAPI-Registrierungsfehler!");
    TfrmRufwart server;
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.Connections().size(), 1); // created, but not registered
    EXPECT_FALSE(server.Ein());
    EXPECT_EQ(server.TrayIcon(), TfrmRufwart::IconOff);
}

TEST_F(ServerCapi, VanishedControllerSwitchesOffOnceAndOnAgainWhenAsked)
{
    installCard();
    ScriptedDialogs dialogs;
    TfrmRufwart server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Ein());
    const unsigned appl = server.Connections().first()->Capi.ApplId();

    dialogs.expectError("Capi-Get-Fehler");
    standin_close_line(appl);
    ASSERT_TRUE(waitUntil([&] { return !server.Ein(); }, safetyNet));
    EXPECT_TRUE(server.Connections().isEmpty());
    EXPECT_EQ(server.TrayIcon(), TfrmRufwart::IconOff);
    runFor(1500); // no further box comes
    EXPECT_TRUE(dialogs.finished());
    QFile log(ABConsts::ErrorLog());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("Verbindung zum Controller verloren"));

    server.popupTrayEinClick();
    EXPECT_TRUE(server.Ein());
    EXPECT_EQ(server.Connections().size(), 1);
}

TEST_F(ServerCapi, LastingLibraryFailureShowsOneBox)
{
    installCard();
    ScriptedDialogs dialogs;
    TfrmRufwart server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Ein());

    // The worker asks the library again every second; the failure is shown once.
    dialogs.expectError("Capi-WaitForSignal-Fehler");
    standin_set_wait_result(CapiInfo::ResourceError);
    runFor(3500);
    EXPECT_TRUE(dialogs.finished());
    standin_set_wait_result(0);
}

TEST_F(ServerCapi, BlinkerFollowsNewMessagesAndRestoresScrollLock)
{
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    DisplayScope scope(x.display());
    installCard();

    for (const bool useScrollLock : {false, true}) {
        SCOPED_TRACE(useScrollLock ? "RufUseScrollLock on" : "RufUseScrollLock off");
        settings([&](TEinstellungenAllgemein& s) { s.RufUseScrollLock = useScrollLock; });
        TNachricht message = newMessage(install);
        ScriptedDialogs dialogs;
        TfrmRufwart server;
        ASSERT_TRUE(server.Start());
        EXPECT_EQ(server.TrayToolTip(), "Zerizevizudirazo: 1 neu");
        EXPECT_EQ(server.TrayIcon(), TfrmRufwart::IconStandbyMsg);
        EXPECT_EQ(server.tmrNeueNachrichten.isActive(), useScrollLock);

        if (!useScrollLock) {
            runFor(1200);
            EXPECT_FALSE(x.scrollLockLit());
            EXPECT_FALSE(server.ScrollLockOn);
            message.DeleteFiles();
            continue;
        }
        // Blinking: the light is lit at some moment.
        ASSERT_TRUE(waitUntil([&] { return server.ScrollLockOn && x.scrollLockLit(); }, safetyNet));

        // The journal marks the message heard and says so; one recount 200 ms later ends the blinking
        // and puts the light back as it was found.
        message.Neu = false;
        ASSERT_TRUE(message.Save());
        TRufbuchExchange journal;
        ASSERT_TRUE(journal.Start(dialogs));
        EXPECT_EQ(server.ExchangeEndpoint.tmrActualize.interval(), 200);
        journal.Notify(Exchange::Actualize, "Büro", {Exchange::ServerName});
        ASSERT_TRUE(waitUntil([&] { return server.TrayIcon() == TfrmRufwart::IconStandbyNoMsg; }, safetyNet));
        EXPECT_EQ(server.TrayToolTip(), "Zerizevizudirazo");
        EXPECT_FALSE(server.tmrNeueNachrichten.isActive());
        EXPECT_FALSE(server.ScrollLockOn);
        EXPECT_FALSE(x.scrollLockLit());
        runFor(1200);
        EXPECT_FALSE(x.scrollLockLit());
    }
}

TEST_F(ServerCapi, EndingWhileTheLightIsLitPutsItBack)
{
    XServer x;
    ASSERT_TRUE(x.running()) << "Xvfb did not start";
    DisplayScope scope(x.display());
    installCard();
    settings([](TEinstellungenAllgemein& s) { s.RufUseScrollLock = true; });
    newMessage(install);
    ScriptedDialogs dialogs;
    {
        TfrmRufwart server;
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(waitUntil([&] { return server.ScrollLockOn && x.scrollLockLit(); }, safetyNet));
    }
    EXPECT_FALSE(x.scrollLockLit());
}

TEST_F(ServerCapi, LaunchFailuresAreShown)
{
    installCard();
    ScriptedDialogs dialogs;
    TfrmRufwart server;
    ASSERT_TRUE(server.Start());

    // No journal beside the server: asked for from the tray, a box says so.
    const QString journalFailed = "Journal (" + install + "Rufbuch) wurde nicht nicht gefunden";
    dialogs.expectError(journalFailed);
    server.popupTrayOpenClick();
    // Asked for by the end of a call, it must not wait for anyone: logged, and shown without a box.
    QStringList notices;
    QObject::connect(&server, &TfrmRufwart::notice, [&](const QString& text) { notices << text; });
    server.StartJournal();
    EXPECT_EQ(notices, QStringList{journalFailed});
    QFile log(ABConsts::ErrorLog());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(journalFailed));

    // Neither a configuration program nor an options dialog.
    dialogs.expectInfo("Einstellungsdialog");
    server.popupTrayEigenschaftenClick();
    EXPECT_TRUE(server.EigenschaftenEnabled());

    // A configuration program that cannot be started; the options dialog still opens, and the
    // menu item is disabled while it is open.
    QFile setup(install + "Rufsetup");
    ASSERT_TRUE(setup.open(QIODevice::WriteOnly));
    setup.write("not a program");
    setup.close();
    int optionsShown = 0;
    server.ShowOptions = [&] {
        EXPECT_FALSE(server.EigenschaftenEnabled());
        ++optionsShown;
    };
    dialogs.expectError("Konfigurationsprogramm (Rufsetup) wurde nicht nicht gefunden");
    server.popupTrayEigenschaftenClick();
    EXPECT_EQ(optionsShown, 1);
    EXPECT_TRUE(server.EigenschaftenEnabled());
}

// The group made from the answers joins the groups stored by then: another program that created one
// while the questions were open keeps it. One of the same name stays, and the answers' group is not
// dropped without a word.
TEST_F(ServerCapi, FirstStartAsksForTheDefaultGroup)
{
    const struct {
        const char* otherName;
        QStringList stored; // names and MSNs, in the order stored
        const char* error;  // said when the answers' group could not be stored
    } cases[] = {
        {"Büro", {"Büro", "4711", "Privat", "0815"}, nullptr},
        {"privat", {"privat", "4711"}, "eingegebene MSN-Gruppe existiert bereits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.otherName);
        ASSERT_TRUE(TMSNGruppen().SaveGroups()); // no group yet
        installCard();
        ScriptedDialogs dialogs;
        dialogs.expectInfo("Zerizevizudirazo\nEs wurden bisher keine Einstellungen vorgenommen. Im folgenden wird für eine "
                           "MSN eine Standardkonfiguration vorgenommen.")
            .expectInput("Gruppenname", QStringLiteral("Privat"))
            .expectInput("MSN", QStringLiteral("0815"))
            .meanwhile([&] {
                QProcess other;
                other.setProcessChannelMode(QProcess::ForwardedChannels);
                other.start(QStringLiteral(RUFWART_GROUP), {install, c.otherName, "4711"});
                ASSERT_TRUE(other.waitForFinished(60000));
                EXPECT_EQ(other.exitCode(), 0);
            });
        if (c.error) dialogs.expectError(c.error);
        TfrmRufwart server;
        ASSERT_TRUE(server.Start());
        TMSNGruppen groups;
        groups.LoadGroups();
        QStringList stored;
        for (const TMSN& g : groups.Gruppen) stored << g.Name << g.MSN;
        EXPECT_EQ(stored, c.stored);
    }
}
