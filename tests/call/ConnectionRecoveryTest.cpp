// Calls through the simulated line when something goes wrong: greeting files that cannot be played,
// the line lost in the middle of a recording, a disk that fills, and registering anew after a call.
#include "CallLine.h"

#include "audio/Alawwav.h"
#include "config/EinstellungenTypes.h"
#include "store/abNachricht.h"
#include "support/ScriptedDialogs.h"
#include "support/WaitUntil.h"
#include "support/WriteFailure.h"

#include <QFile>
#include <QFileInfo>

using capictl::TranscriptLine;

// A greeting that is missing or no WAVE is skipped; the queue goes on with the next one.
TEST_F(CallLine, SkipsGreetingsThatCannotBePlayed)
{
    startLine();
    const QString garbage = install + "Ansagen/kaputt.wav";
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFF\x10\x00\x00\x00WAVEjunk", 16);
    file.close();
    TMSN g = group("Büro", {"4711"});
    g.Ansagetexte = {{"Hauptansage", install + "Ansagen/fehlt.wav"}, {"Piepton", garbage}};
    TTeilnehmer mother;
    mother.Name = "Mutter";
    mother.Rufnummern = {"0301*"};
    mother.Ansagetexte = {{"Hauptansage", greetingEnd}};
    g.Teilnehmer = {mother};
    saveGroups({g});
    createConnections(1);

    // Neither plays: the caller hears nothing, and the recording starts at once.
    const int anonymous = placeCall("called=4711 calling=89 ton=national hangup=2s");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitForEnd(anonymous));
    EXPECT_TRUE(readWave(sim.wavePath(anonymous)).empty());
    ASSERT_EQ(messages("Büro").size(), 1u);
    EXPECT_TRUE(messages("Büro")[0]->Aufgenommen);

    // A subscriber's own greeting comes first; the broken beep is still skipped.
    const int known = placeCall("called=4711 calling=301234 ton=national hangup=2s");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    EXPECT_EQ(connection(0).Nachricht->Anrufer, "Mutter");
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitForEnd(known));
    EXPECT_EQ(readWave(sim.wavePath(known)), heardOnLine(endSamples, SampleLawALaw));
}

// After a call the application is released and registered anew when the settings ask for it.
TEST_F(CallLine, RegistersAnewAfterACallWhenAsked)
{
    startLine();
    saveGroups({group("Büro", {"4711"})});
    changeSettings([](TEinstellungenAllgemein& s) { s.CapiInitAfterConnect = true; });
    createConnections(1);
    connection(0).ReinitDelayMs = 50;
    const int call = placeCall("called=4711 calling=301234 hangup=2s");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitForEnd(call));
    ASSERT_TRUE(waitUntil([&] { return connection(0).State.aktiv(); }, 20000));
    int registrations = 0, releases = 0, listens = 0;
    for (const TranscriptLine& l : sim.lines()) {
        registrations += l.name == "REGISTER";
        releases += l.name == "RELEASE";
        listens += l.name == "LISTEN_REQ";
    }
    EXPECT_EQ(registrations, 2);
    EXPECT_EQ(releases, 1);
    ASSERT_TRUE(waitUntil([&] {
        return connection(0).Capi.GetConnectionState().testFlag(TCapiConnState::Listening);
    }, 20000));
    // The new application takes the next call.
    const int next = placeCall("called=4711 calling=301234 hangup=1s");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitForEnd(next));
    EXPECT_EQ(messages("Büro").size(), 2u);
}

// The controller goes away in the middle of a recording: the call ends here, and the message and
// its recording stay whole and readable.
TEST_F(CallLine, KeepsTheMessageWhenTheLineIsLostMidCall)
{
    startLine();
    saveGroups({group("Büro", {"4711"})});
    createConnections(1);
    ScriptedDialogs dialogs;
    dialogs.expectError("Capi-Get-Fehler");
    placeCall("called=4711 calling=301234");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitUntil([&] { return connection(0).State.aufnahme(); }, 20000));
    const QString wave = connection(0).Nachricht->WavFile;
    // Stored as recorded from the start, should the program die before the call ends.
    TNachricht onDisk(install);
    ASSERT_TRUE(onDisk.Load(connection(0).Nachricht->MsgFile));
    EXPECT_TRUE(onDisk.Aufgenommen);
    EXPECT_TRUE(onDisk.Neu);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(wave).size() > 44 + 4 * 2048; }, 20000));
    sim.stop();
    ASSERT_TRUE(waitUntil([&] { return !connection(0).HasCall(); }, 20000));
    EXPECT_TRUE(dialogs.finished());
    const auto stored = messages("Büro");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0]->Aufgenommen);
    const std::vector<qint16> recorded = readWave(stored[0]->WavFile);
    EXPECT_GE(recorded.size(), 4u * 1024);
    EXPECT_EQ(qint64(recorded.size()) * 2 + 44, QFileInfo(stored[0]->WavFile).size());
    EXPECT_FALSE(connection(0).State.verbindung());
}

// The disk fills during the recording: the call goes on to its end, the message is kept, and the
// recording holds what fitted with a header that says so.
TEST_F(CallLine, KeepsTheCallWhenTheDiskFillsDuringTheRecording)
{
    startLine();
    saveGroups({group("Büro", {"4711"})});
    changeSettings([](TEinstellungenAllgemein& s) { s.CapiCreateLogFile = false; });
    createConnections(1);
    const int call = placeCall("called=4711 calling=301234");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitUntil([&] { return connection(0).State.aufnahme(); }, 20000));
    const QString wave = connection(0).Nachricht->WavFile;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(wave).size() > 44; }, 20000));
    const qint64 limit = QFileInfo(wave).size() + 3000;
    std::optional<FileSizeLimit> full;
    full.emplace(rlim_t(limit));
    // Three seconds of line more than fit, then the caller hangs up.
    const auto last = sim.lines().last();
    ASSERT_TRUE(waitForLineTime(connection(0), last.us / 1000 + 3000));
    sim.hangup(call);
    ASSERT_TRUE(waitForEnd(call));
    full.reset();
    int responses = 0, indications = 0;
    for (const TranscriptLine& l : sim.lines()) {
        responses += l.name == "DATA_B3_RESP";
        indications += l.name == "DATA_B3_IND";
    }
    EXPECT_EQ(responses, indications); // every block was answered: the call never stalled
    const auto stored = messages("Büro");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0]->Aufgenommen);
    const std::vector<qint16> recorded = readWave(stored[0]->WavFile);
    EXPECT_FALSE(recorded.empty());
    EXPECT_LE(QFileInfo(stored[0]->WavFile).size(), limit);
    EXPECT_EQ(qint64(recorded.size()) * 2 + 44, QFileInfo(stored[0]->WavFile).size());
}
