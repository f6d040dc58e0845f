// Whole calls through the simulated line and the real libcapi20: taking a call, the ring delay, the
// greeting, the recording, and what the end of the call keeps and tells.
#include "CallLine.h"

#include "audio/Alawwav.h"
#include "config/ABConsts.h"
#include "store/abNachricht.h"
#include "support/WaitUntil.h"

#include <QFileInfo>

using isdnsim::TranscriptLine;

namespace {

// The data requests and confirmations of one application, in transcript order.
struct DataFlow {
    int requests = 0;
    int confirmations = 0;
    int refused = 0;
    int mostOutstanding = 0;
};

DataFlow dataFlow(const QList<TranscriptLine>& lines, int appl)
{
    DataFlow flow;
    for (const TranscriptLine& line : lines) {
        if (line.appl != appl) continue;
        if (line.name == "DATA_B3_REQ") ++flow.requests;
        if (line.name == "DATA_B3_CONF") {
            ++flow.confirmations;
            if (line.number("info") != 0) ++flow.refused;
        }
        flow.mostOutstanding = std::max(flow.mostOutstanding, flow.requests - flow.confirmations);
    }
    return flow;
}

} // namespace

TEST_F(CallLine, TakesACallPlaysTheGreetingAndRecordsTheCaller)
{
    startLine();
    TMSN buero = group("Büro", {"4711"});
    buero.KlingelnAktiv = true;
    buero.Klingeln = ringFile;
    buero.Restore = true;
    buero.Mail = true;
    buero.MailTo = "chef@example.org";
    buero.MailAddMsg = true;
    saveGroups({buero});
    createConnections(2);

    const std::vector<qint16> callerAudio = noise(8000 * 5, 7);
    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, callerAudio));
    const int call = placeCall("called=4711 calling=301234 ton=national audio=" + callerWave + " hangup=4s");
    ASSERT_GT(call, 0);
    ASSERT_TRUE(waitUntil([&] { return ringing() != nullptr; }, 20000));
    TfrmConnection& taker = *ringing();
    TfrmConnection& other = &taker == &connection(0) ? connection(1) : connection(0);

    // The other connection answered the same offer with "ignore".
    const auto ignored = waitForLine("CONNECT_RESP", other);
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->number("reject"), 1);
    EXPECT_FALSE(other.HasCall());

    EXPECT_EQ(taker.State.line(), "Büro  (4711)");
    EXPECT_EQ(taker.State.caller(), "0301234");
    EXPECT_EQ(host.eventsStartingWith("exchange"),
              QStringList({"exchange Rufwart Foreground Büro", "exchange Rufbuch Foreground Büro"}));

    // Fifteen seconds of ringing answer on the sixteenth tick; the ring sounds at 15, 12, 9, 6, 3.
    QList<int> ringAt;
    for (int tick = 1; tick <= 15; ++tick) {
        const int before = taker.tmrAnrufAnnahmeTag;
        const qsizetype played = sound.played.size();
        taker.tmrAnrufAnnahmeTimer();
        if (sound.played.size() > played) ringAt << before;
        EXPECT_EQ(taker.State.panel(0), QStringLiteral("Anrufannahme in %1 sek.").arg(15 - tick));
    }
    EXPECT_EQ(ringAt, QList<int>({15, 12, 9, 6, 3}));
    EXPECT_EQ(sound.played.value(0), ringFile);
    EXPECT_FALSE(seen("CONNECT_RESP", taker));
    taker.tmrAnrufAnnahmeTimer();
    const auto accepted = waitForLine("CONNECT_RESP", taker);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->number("reject"), 0);
    EXPECT_TRUE(taker.State.panel(0).isEmpty());

    ASSERT_TRUE(waitForEnd(call));

    // The caller heard the greeting and the beep, block after block without a gap.
    std::vector<qint16> expected = heardOnLine(mainSamples, SampleLawALaw);
    const std::vector<qint16> beep = heardOnLine(beepSamples, SampleLawALaw);
    expected.insert(expected.end(), beep.begin(), beep.end());
    EXPECT_EQ(readWave(sim.wavePath(call)), expected);
    const DataFlow flow = dataFlow(sim.lines(), int(taker.Capi.ApplId()));
    EXPECT_LE(flow.mostOutstanding, 7);
    EXPECT_EQ(flow.refused, 0);
    EXPECT_EQ(flow.requests, 9 + 2);

    // The message holds the caller's last blocks, sample for sample.
    const auto stored = messages("Büro");
    ASSERT_EQ(stored.size(), 1u);
    const TNachricht& m = *stored[0];
    EXPECT_EQ(m.MSN, "4711");
    EXPECT_EQ(m.Nummer, "0301234");
    EXPECT_EQ(m.Leitung, "Büro");
    EXPECT_TRUE(m.Aufgenommen);
    EXPECT_TRUE(m.Neu);
    EXPECT_FALSE(m.Abgelehnt);
    EXPECT_FALSE(m.Entgegengenommen);
    const std::vector<qint16> recorded = readWave(m.WavFile);
    ASSERT_FALSE(recorded.empty());
    ASSERT_EQ(recorded.size() % 1024, 0u);
    int blocksIn = 0;
    for (const TranscriptLine& l : sim.lines())
        if (l.name == "DATA_B3_IND" && l.appl == int(taker.Capi.ApplId())) ++blocksIn;
    const size_t firstRecorded = size_t(blocksIn) * 1024 - recorded.size();
    ASSERT_LE(firstRecorded + recorded.size(), callerAudio.size());
    const std::vector<qint16> said = recordedFromLine(callerAudio, SampleLawALaw);
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), said.begin() + qsizetype(firstRecorded)));
    // Recording began once the beep's last block had been handed over, not later.
    EXPECT_LE(firstRecorded, size_t(expected.size()) + 1024);

    EXPECT_EQ(host.eventsStartingWith("exchange").mid(2),
              QStringList({"exchange Rufwart Actualize Büro", "exchange Rufbuch Actualize Büro"}));
    EXPECT_TRUE(host.events.contains("journal"));
    EXPECT_TRUE(host.events.contains("mail chef@example.org " + m.MsgFile + " attach"));
    EXPECT_TRUE(host.events.contains("tray"));
    EXPECT_TRUE(errorLogLines().isEmpty());
}
