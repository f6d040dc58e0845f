// The call window on a real call through the simulated line, with the server's sound card on ALSA's
// file device: the lamps, labels and buttons follow the call; "Sprechen" hands the card to the call, the
// loudspeaker plays the caller and the microphone reaches the caller; the end of the call hides the
// window and stops the card. With RUF_SCREENSHOTS set, the window is saved there as PNG at each stage.
#include "AlsaFileDevice.h"
#include "CallLine.h"

#include "audio/Alawwav.h"
#include "config/EinstellungenTypes.h"
#include "server/Main.h"
#include "server/frmConnection.h"
#include "support/ScriptedDialogs.h"
#include "support/WaitUntil.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStatusBar>
#include <QToolButton>


namespace {

class CallWindow : public CallLine {
protected:
    void SetUp() override
    {
        CallLine::SetUp();
        AlsaFileDevice::install();
        changeSettings([](TEinstellungenAllgemein& s) {
            s.RufUseScrollLock = false;
            s.RufUsePopup = true;
            s.CapiMaxBDataChannel = 1;
        });
    }

    static TfrmConnectionWindow* window()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<TfrmConnectionWindow*>(w)) return found;
        return nullptr;
    }

    static bool shown(const QToolButton* button) { return button->defaultAction()->isVisible(); }
    static bool usable(const QToolButton* button) { return button->defaultAction()->isEnabled(); }

    static void screenshot(TfrmConnectionWindow& w, const QString& stage)
    {
        const QString dir = qEnvironmentVariable("RUF_SCREENSHOTS");
        if (dir.isEmpty()) return;
        QDir().mkpath(dir);
        w.grab().save(dir + QStringLiteral("/call-window-%1.png").arg(stage));
    }
};

} // namespace

TEST_F(CallWindow, FollowsTheCallListensInAndSpeaks)
{
    startLine();
    TMSN g = group("Büro", {"4711"});
    g.AnnahmeSek = 30;
    g.AnnahmeMsgExistSek = 30;
    saveGroups({g});
    ScriptedDialogs dialogs; // nothing is asked
    QByteArray microphone(8000 * 60, '\0');
    quint32 seed = 1;
    for (auto& b : microphone) b = char((seed = seed * 1664525u + 1013904223u) >> 24);
    ASSERT_TRUE(AlsaFileDevice::setCapture(microphone));

    TfrmRufwart server;
    AttachConnectionWindows(server);
    ASSERT_TRUE(server.Start());
    TfrmConnectionWindow* w = window();
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->isVisible());
    EXPECT_GE(w->minimumHeight(), TfrmConnectionWindow::MinimumHeight);
    EXPECT_TRUE(w->lbAktiv->isEnabled());

    const std::vector<qint16> said = noise(8000 * 60, 5);
    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, said));
    const int call = placeCall("called=4711 calling=301234 ton=national audio=" + callerWave + " hangup=600s");

    // Ringing: the window pops up with the caller and the line; only "AB starten" can be pressed.
    ASSERT_TRUE(waitUntil([&] { return w->isVisible() && !w->statusPanels[0]->text().isEmpty(); }, 20000));
    EXPECT_EQ(w->lbCallingNumber->text(), "0301234");
    EXPECT_EQ(w->lbCalledNumber->text(), "Büro  (4711)");
    EXPECT_TRUE(w->statusPanels[0]->text().startsWith("Anrufannahme in ")) << qPrintable(w->statusPanels[0]->text());
    EXPECT_TRUE(shown(w->btAnnehmen));
    EXPECT_FALSE(shown(w->btAuflegen));
    for (const QToolButton* b : {w->btParken, w->btMithoeren, w->btTelefonModus}) EXPECT_FALSE(usable(b));
    EXPECT_EQ(w->btAnnehmen->toolTip(), "Zerizevizudirazo starten");
    screenshot(*w, "ringing");

    // "AB starten" answers at the next tick, long before the ring delay is over.
    w->btAnnehmen->click();
    ASSERT_TRUE(waitUntil([&] { return w->lbAufnahme->isEnabled(); }, 20000));
    EXPECT_TRUE(w->lbVerbindung->isEnabled());
    EXPECT_FALSE(shown(w->btAnnehmen));
    EXPECT_TRUE(shown(w->btAuflegen));
    for (const QToolButton* b : {w->btParken, w->btMithoeren, w->btTelefonModus}) EXPECT_TRUE(usable(b));
    EXPECT_TRUE(w->statusPanels[0]->text().isEmpty());
    ASSERT_TRUE(waitUntilQuiet(*server.Connections().first()));
    screenshot(*w, "recording");

    // "Sprechen" without the card takes it: both directions run.
    TfrmConnection& connection = *server.Connections().first();
    const int greetingBlocks = count("DATA_B3_REQ", connection);
    w->btTelefonModus->click();
    EXPECT_EQ(w->btTelefonModus->defaultAction()->text(), "&Sprechen an");
    EXPECT_EQ(w->btMithoeren->defaultAction()->text(), "&Hören an");
    EXPECT_EQ(server.MonitoredConnection(), &connection);
    EXPECT_TRUE(server.WaveOut.IsOpen());
    EXPECT_TRUE(server.WaveIn.IsOpen());
    screenshot(*w, "speaking");
    ASSERT_TRUE(waitUntil([&] { return count("DATA_B3_REQ", connection) >= greetingBlocks + 4; }, 20000));
    // Speaking off: the loudspeaker goes on playing the caller.
    w->btTelefonModus->click();
    EXPECT_EQ(w->btTelefonModus->defaultAction()->text(), "&Sprechen aus");
    EXPECT_EQ(w->btMithoeren->defaultAction()->text(), "&Hören an");
    ASSERT_TRUE(waitUntil([&] { return AlsaFileDevice::played().size() >= 16000; }, 20000));
    EXPECT_GE(speakerOf(said).indexOf(AlsaFileDevice::played()), 0) << "the loudspeaker plays the caller, byte for byte";

    w->btAuflegen->click();
    ASSERT_TRUE(waitForEnd(call));
    EXPECT_TRUE(waitUntil([&] { return !w->isVisible(); }, 5000));
    EXPECT_EQ(server.MonitoredConnection(), nullptr);
    EXPECT_FALSE(server.WaveOut.IsOpen());
    EXPECT_FALSE(server.WaveIn.IsOpen());

    // The caller heard the greeting, the beep, then whole microphone blocks in the order captured,
    // from the first (one may be dropped when no send buffer is free).
    std::vector<qint16> greeting = heardOnLine(mainSamples, SampleLawALaw);
    const std::vector<qint16> beep = heardOnLine(beepSamples, SampleLawALaw);
    greeting.insert(greeting.end(), beep.begin(), beep.end());
    const std::vector<qint16> line = readWave(sim.wavePath(call));
    ASSERT_GT(line.size(), greeting.size() + 2 * 1024);
    EXPECT_TRUE(std::equal(greeting.begin(), greeting.end(), line.begin()));
    const std::vector<qint16> captured = heardOfMicrophone(microphone);
    qsizetype next = 0; // the first captured block that may come next
    int found = 0;
    for (size_t at = greeting.size(); at + 1024 <= line.size(); at += 1024) {
        const auto block = line.begin() + qsizetype(at);
        qsizetype k = next;
        while (k * 1024 + 1024 <= qsizetype(captured.size()) &&
               !std::equal(block, block + 1024, captured.begin() + k * 1024))
            ++k;
        if (k * 1024 + 1024 > qsizetype(captured.size())) break;
        EXPECT_TRUE(found > 0 || k == 0) << "the first block sent is the first captured";
        next = k + 1;
        ++found;
    }
    EXPECT_GE(found, 4);
    EXPECT_EQ(greeting.size() + size_t(found) * 1024, line.size()) << "every block sent is a captured one";
}
