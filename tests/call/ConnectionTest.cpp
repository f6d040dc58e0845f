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

namespace {

struct RingCase {
    const char* name;
    bool newMessageWaiting;
    bool deactivated;
    int expectedTicks; // the countdown plus the tick that answers
};

class RingDelay : public CallLine, public testing::WithParamInterface<RingCase> {};

} // namespace

// The ring delay follows the group's state: new messages shorten it, deactivation lengthens it.
TEST_P(RingDelay, AnswersOnTheTickAfterTheCountdown)
{
    const RingCase& param = GetParam();
    startLine();
    TMSN g = group("Privat", {"4711"});
    g.AnnahmeSek = 15;
    g.AnnahmeMsgExistSek = 5;
    g.AutoAktiv = 8;
    g.Deaktiviert = param.deactivated;
    saveGroups({g});
    if (param.newMessageWaiting) {
        TNachricht waiting(install);
        waiting.StartRecording();
        ASSERT_TRUE(waiting.SaveInGroup("Privat"));
    }
    createConnections(1);
    const int call = placeCall("called=4711 calling=301234 hangup=100ms");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    EXPECT_EQ(connection(0).State.panel(2), param.deactivated ? "deaktiviert" : "");
    int ticks = 0;
    while (!seen("CONNECT_RESP", connection(0)) && ticks < 200) {
        connection(0).tmrAnrufAnnahmeTimer();
        ++ticks;
        waitForLine("CONNECT_RESP", connection(0), 20); // lets the response reach the transcript
    }
    EXPECT_EQ(ticks, param.expectedTicks);
    EXPECT_TRUE(waitForEnd(call));
}

INSTANTIATE_TEST_SUITE_P(Groups, RingDelay,
                         testing::Values(RingCase{"NoNewMessage", false, false, 16},
                                         RingCase{"NewMessageWaiting", true, false, 6},
                                         RingCase{"Deactivated", true, true, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the end of a call keeps: a recording always; an unrecorded call by the group's rule and the
// network's reason.
TEST_F(CallLine, KeepsMessagesByTheRetentionRules)
{
    startLine();
    createConnections(1);
    struct Case {
        int whatSave;
        quint16 reason;
        bool recorded;
        bool kept;
        bool answeredElsewhere;
    };
    const Case cases[] = {
        {0, 0x3490, false, false, false}, {0, 0x349A, false, false, false}, {0, 0x3490, true, true, false},
        {0, 0x349A, true, true, false},   {1, 0x3490, false, true, false},  {1, 0x349A, false, false, false},
        {1, 0x3490, true, true, false},   {1, 0x349A, true, true, false},   {2, 0x3490, false, true, false},
        {2, 0x349A, false, true, true},   {2, 0x3490, true, true, false},   {2, 0x349A, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("WhatSaveToJournal %1, reason 0x%2, %3")
                         .arg(c.whatSave)
                         .arg(c.reason, 0, 16)
                         .arg(c.recorded ? "recorded" : "hung up while ringing")
                         .toStdString());
        QDir(install + "Nachrichten/Büro").removeRecursively();
        TMSN g = group("Büro", {"4711"});
        g.WhatSaveToJournal = c.whatSave;
        saveGroups({g});
        const QString reason = QStringLiteral("0x%1").arg(c.reason, 4, 16, QLatin1Char('0'));
        const int call = placeCall(c.recorded ? "called=4711 calling=301234 hangup=3s reason=" + reason
                                              : "called=4711 calling=301234 ring=500ms ringreason=" + reason);
        ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
        if (c.recorded) {
            tickUntilAnswered(connection(0));
            ASSERT_TRUE(waitUntil([&] { return connection(0).State.aufnahme(); }, 20000));
        }
        ASSERT_TRUE(waitForEnd(call));
        const auto stored = messages("Büro");
        ASSERT_EQ(stored.size(), c.kept ? 1u : 0u);
        if (!c.kept) {
            EXPECT_TRUE(TNachricht(install).ListMessageFiles("Büro").isEmpty());
            continue;
        }
        EXPECT_EQ(stored[0]->Aufgenommen, c.recorded);
        EXPECT_EQ(stored[0]->Neu, c.recorded);
        EXPECT_EQ(stored[0]->Entgegengenommen, c.answeredElsewhere);
        EXPECT_EQ(QFileInfo::exists(stored[0]->WavFile), c.recorded);
    }
}

// A rejecting group answers and clears at once; the call is kept as rejected whatever the rule.
TEST_F(CallLine, RejectsAndKeepsTheCallAsRejected)
{
    startLine();
    TMSN g = group("Büro", {"4711"});
    g.Ablehnung = true;
    g.WhatSaveToJournal = 0;
    saveGroups({g});
    createConnections(1);
    const int call = placeCall("called=4711 calling=301234");
    ASSERT_TRUE(waitForEnd(call));
    const auto accepted = waitForLine("CONNECT_RESP", connection(0));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->number("reject"), 0);
    EXPECT_TRUE(seen("DISCONNECT_REQ", connection(0)));
    const auto stored = messages("Büro");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0]->Abgelehnt);
    EXPECT_FALSE(stored[0]->Aufgenommen);
}

// Announcement only: greeting and beep, then the connection clears; nothing recorded, nothing kept
// under rule 0.
TEST_F(CallLine, AnnouncementOnlyPlaysGreetingAndBeepThenClears)
{
    startLine();
    TMSN g = group("Büro", {"4711"});
    g.NurAnsage = true;
    saveGroups({g});
    createConnections(1);
    const int call = placeCall("called=4711 calling=301234");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    EXPECT_EQ(connection(0).State.panel(1), "Nur-Ansage-Modus");
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitForEnd(call));
    EXPECT_TRUE(seen("DISCONNECT_REQ", connection(0)));
    std::vector<qint16> expected = heardOnLine(mainSamples, SampleLawALaw);
    const std::vector<qint16> beep = heardOnLine(beepSamples, SampleLawALaw);
    expected.insert(expected.end(), beep.begin(), beep.end());
    EXPECT_EQ(readWave(sim.wavePath(call)), expected);
    EXPECT_TRUE(messages("Büro").empty());
}
