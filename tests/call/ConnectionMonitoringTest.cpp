// The person at the PC taking part in a call: the sound card handed between calls by "Hören" and
// "Sprechen", what the loudspeaker gets, microphone blocks sent to the caller through the free send
// buffers, the recording limit while speaking, and parking on the bus.
#include "CallLine.h"

#include "audio/Alawwav.h"
#include "config/ABConsts.h"
#include "platform/Clock.h"
#include "store/abNachricht.h"
#include "support/WaitUntil.h"

using capictl::TranscriptLine;

namespace {

constexpr int MicBlock = 1024;

// A microphone block: unsigned 8-bit samples, a different pattern per seed.
QByteArray micBlock(int seed)
{
    QByteArray block(MicBlock, '\0');
    quint32 state = quint32(seed) * 2654435761u + 1;
    for (auto& b : block) {
        state = state * 1664525u + 1013904223u;
        b = char(state >> 24);
    }
    return block;
}

class Monitoring : public CallLine {
protected:
    // Answers a call on MSN 4711 with a minute of the caller's noise; returns once it records.
    TfrmConnection& answeredCall(int seed, int* callNumber = nullptr)
    {
        const QString wave = sim.folder() + QStringLiteral("/caller-%1.wav").arg(seed);
        said[seed] = noise(8000 * 60, quint32(seed));
        EXPECT_TRUE(writeWave(wave, said[seed]));
        const int call = placeCall("called=4711 calling=30123" + QString::number(seed) + " ton=national audio=" + wave +
                                   " hangup=600s");
        if (callNumber) *callNumber = call;
        TfrmConnection* taker = nullptr;
        EXPECT_TRUE(waitUntil(
            [&] {
                for (const auto& c : connections)
                    if (c->HasCall() && !c->State.verbindung() && c->tmrAnrufAnnahme.isActive()) taker = c.get();
                return taker != nullptr;
            },
            20000));
        tickUntilAnswered(*taker);
        EXPECT_TRUE(waitUntil([&] { return taker->State.aufnahme(); }, 20000));
        EXPECT_TRUE(waitUntilQuiet(*taker));
        return *taker;
    }

    std::map<int, std::vector<qint16>> said;
};

} // namespace

TEST_F(Monitoring, TheSoundCardFollowsListeningAndSpeakingFromCallToCall)
{
    startLine();
    saveGroups({group("Büro", {"4711"})});
    createConnections(2);
    TfrmConnection& first = answeredCall(1);
    TfrmConnection& second = answeredCall(2);
    for (TfrmConnection* c : {&first, &second}) {
        EXPECT_TRUE(c->State.mithoerenEnabled());
        EXPECT_TRUE(c->State.sprechenEnabled());
        EXPECT_EQ(c->State.mithoerenCaption(), "&Hören aus");
    }

    struct Step {
        const char* what;
        TfrmConnection* press;
        void (TfrmConnection::*button)();
        TfrmConnection* monitored;
        QString firstCaptions, secondCaptions; // "Hören|Sprechen"
        int firstSpeak, secondSpeak;
    };
    const Step steps[] = {
        {"listen to the first", &first, &TfrmConnection::btMithoerenClick, &first, "&Hören an|&Sprechen aus",
         "&Hören aus|&Sprechen aus", 0, 0},
        {"listen to the second takes the card", &second, &TfrmConnection::btMithoerenClick, &second,
         "&Hören aus|&Sprechen aus", "&Hören an|&Sprechen aus", 0, 0},
        {"speaking on the first hands it back", &first, &TfrmConnection::btTelefonModusClick, &first,
         "&Hören an|&Sprechen an", "&Hören aus|&Sprechen aus", 1, 0},
        {"listening off keeps the speaking mode", &first, &TfrmConnection::btMithoerenClick, nullptr,
         "&Hören aus|&Sprechen aus", "&Hören aus|&Sprechen aus", 1, 0},
        {"listening on shows it again", &first, &TfrmConnection::btMithoerenClick, &first, "&Hören an|&Sprechen an",
         "&Hören aus|&Sprechen aus", 1, 0},
        {"speaking off", &first, &TfrmConnection::btTelefonModusClick, &first, "&Hören an|&Sprechen aus",
         "&Hören aus|&Sprechen aus", 0, 0},
    };
    for (const Step& step : steps) {
        (step.press->*step.button)();
        EXPECT_EQ(host.monitored, step.monitored) << step.what;
        EXPECT_EQ(first.Monitoring, step.monitored == &first) << step.what;
        EXPECT_EQ(second.Monitoring, step.monitored == &second) << step.what;
        EXPECT_EQ(first.State.mithoerenCaption() + "|" + first.State.sprechenCaption(), step.firstCaptions) << step.what;
        EXPECT_EQ(second.State.mithoerenCaption() + "|" + second.State.sprechenCaption(), step.secondCaptions)
            << step.what;
        EXPECT_EQ(first.SpeakTag, step.firstSpeak) << step.what;
        EXPECT_EQ(second.SpeakTag, step.secondSpeak) << step.what;
    }
}

// A group set to listen in hands the card to its call when the recording starts, and takes it back
// at the end of the call.
TEST_F(Monitoring, ListeningInBySettingStartsWithTheRecording)
{
    startLine();
    TMSN g = group("Büro", {"4711"});
    g.Mithoeren = true;
    saveGroups({g});
    createConnections(1);
    int call = 0;
    TfrmConnection& c = answeredCall(1, &call);
    EXPECT_EQ(host.monitored, &c);
    EXPECT_EQ(c.State.mithoerenCaption(), "&Hören an");
    ASSERT_TRUE(waitUntil([&] { return host.soundOutput.size() >= 2000; }, 20000));
    c.Hangup();
    ASSERT_TRUE(waitForEnd(call));
    EXPECT_EQ(host.monitored, nullptr);
    EXPECT_EQ(host.eventsStartingWith("monitor"), QStringList({"monitor 0", "monitor -1"}));
}

// The loudspeaker gets the recorded caller of the monitored call only, converted sample by sample;
// after the card moves, the other call's audio follows. The line waits for the connections: a test
// busy with its own samples must not cost caller blocks, or what is heard has gaps.
TEST_F(Monitoring, TheLoudspeakerHearsTheMonitoredCallerOnly)
{
    startLine({}, Pace::Lockstep);
    saveGroups({group("Büro", {"4711"})});
    createConnections(2);
    TfrmConnection& first = answeredCall(1);
    TfrmConnection& second = answeredCall(2);
    const QByteArray firstSpeaker = speakerOf(said[1]);
    const QByteArray secondSpeaker = speakerOf(said[2]);
    EXPECT_TRUE(host.soundOutput.isEmpty());

    first.btMithoerenClick();
    ASSERT_TRUE(waitUntil([&] { return host.soundOutput.size() >= 4000; }, 20000));
    const QByteArray heardFirst = host.soundOutput;
    EXPECT_GE(firstSpeaker.indexOf(heardFirst), 0) << "the first call's audio, contiguous";

    host.soundOutput.clear();
    second.btMithoerenClick();
    ASSERT_TRUE(waitUntil([&] { return host.soundOutput.size() >= 4000; }, 20000));
    EXPECT_GE(secondSpeaker.indexOf(host.soundOutput), 0) << "the second call's audio only";

    // Without the card nothing reaches the loudspeaker.
    second.btMithoerenClick();
    host.soundOutput.clear();
    waitForLine([](const TranscriptLine&) { return false; }, 500);
    EXPECT_TRUE(host.soundOutput.isEmpty());
}

// Microphone blocks take the free send buffers one each; with all seven busy a block is dropped. Without
// the speaking mode, or without the card, nothing is sent.
TEST_F(Monitoring, MicrophoneBlocksGoThroughTheFreeSendBuffers)
{
    startLine();
    saveGroups({group("Büro", {"4711"})});
    createConnections(1);
    int call = 0;
    TfrmConnection& c = answeredCall(1, &call);
    const int before = count("DATA_B3_REQ", c);

    c.SendMicrophone(reinterpret_cast<const quint8*>(micBlock(0).constData()), MicBlock); // speaking mode off
    c.btTelefonModusClick();
    ASSERT_TRUE(c.Monitoring);
    std::vector<QByteArray> sent;
    for (int i = 1; i <= 9; ++i) { // no event is handled in between: two find no free buffer
        const QByteArray block = micBlock(i);
        c.SendMicrophone(reinterpret_cast<const quint8*>(block.constData()), MicBlock);
        if (i <= 7) sent.push_back(block);
    }
    ASSERT_TRUE(waitUntilQuiet(c));
    c.btMithoerenClick(); // the card goes; the speaking mode stays on
    EXPECT_EQ(c.SpeakTag, 1);
    c.SendMicrophone(reinterpret_cast<const quint8*>(micBlock(10).constData()), MicBlock);
    EXPECT_EQ(count("DATA_B3_REQ", c) - before, 7);

    // A microphone that keeps delivering while the call is cleared neither holds the clearing up nor
    // reaches the caller.
    c.btMithoerenClick();
    c.Hangup();
    ASSERT_TRUE(waitUntil(
        [&] {
            c.SendMicrophone(reinterpret_cast<const quint8*>(micBlock(11).constData()), MicBlock);
            return !c.HasCall();
        },
        20000));
    ASSERT_TRUE(waitForEnd(call));
    EXPECT_EQ(count("DATA_B3_REQ", c) - before, 7);
    std::vector<qint16> expected = heardOnLine(mainSamples, SampleLawALaw);
    const std::vector<qint16> beep = heardOnLine(beepSamples, SampleLawALaw);
    expected.insert(expected.end(), beep.begin(), beep.end());
    for (const QByteArray& block : sent) {
        const std::vector<qint16> heard = heardOfMicrophone(block);
        expected.insert(expected.end(), heard.begin(), heard.end());
    }
    EXPECT_EQ(readWave(sim.wavePath(call)), expected);
    EXPECT_EQ(host.monitored, nullptr) << "the end of the call gives the card back";
}

TEST_F(Monitoring, WhileSpeakingTheRecordingLimitDoesNotEndTheCall)
{
    startLine();
    TMSN g = group("Büro", {"4711"});
    g.MaxDauer = 10;
    saveGroups({g});
    createConnections(1);
    Clock::set(QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
    int call = 0;
    TfrmConnection& c = answeredCall(1, &call);
    c.btTelefonModusClick();
    Clock::advance(60000);
    waitForLine([](const TranscriptLine&) { return false; }, 500);
    EXPECT_TRUE(c.State.aufnahme());
    EXPECT_TRUE(c.HasCall());

    c.btTelefonModusClick(); // speaking off: the next block finds the limit passed
    ASSERT_TRUE(waitForEnd(call));
    Clock::useSystemTime();
    const auto stored = messages("Büro");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0]->Aufgenommen);
}

TEST_F(Monitoring, ParkingNeedsTerminalPortability)
{
    const struct {
        const char* services;
        bool parks;
    } cases[] = {{"0x3", true}, {"0x1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.services);
        CallLine::TearDown(); // the previous case's connections and line
        startLine({"--services", c.services});
        saveGroups({group("Büro", {"4711"})});
        createConnections(1);
        int call = 0;
        TfrmConnection& taker = answeredCall(1, &call);
        EXPECT_EQ(taker.State.parkenEnabled(), c.parks);
        taker.btParkenClick();
        if (c.parks) {
            const auto parked = waitForLine([&](const TranscriptLine& l) { return l.name == "PARK"; });
            ASSERT_TRUE(parked);
            EXPECT_EQ(parked->value("identity"), "1");
            ASSERT_TRUE(waitForEnd(call));
        } else {
            waitForLine([](const TranscriptLine&) { return false; }, 300);
            EXPECT_FALSE(waitForLine(
                [&](const TranscriptLine& l) { return l.name == "FACILITY_REQ" && l.value("selector") == "3" &&
                                                      l.value("function") == "4"; },
                0));
            EXPECT_TRUE(taker.HasCall());
            taker.Hangup();
            ASSERT_TRUE(waitForEnd(call));
        }
    }
}
