// Whole calls through the simulated line and the real libcapi20: taking a call, the ring delay, the
// greeting, the recording, and what the end of the call keeps and tells.
#include "CallLine.h"

#include "audio/Alawwav.h"
#include "config/ABConsts.h"
#include "config/EinstellungenTypes.h"
#include "platform/Clock.h"
#include "store/abNachricht.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFileInfo>

using capictl::TranscriptLine;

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
    // The controller reports keys itself: listening for them starts with the B3 connection.
    EXPECT_TRUE(waitForLine(
        [&](const TranscriptLine& l) {
            return l.name == "FACILITY_REQ" && l.appl == int(taker.Capi.ApplId()) && l.value("selector") == "1" &&
                   l.value("function") == "1";
        },
        0));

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
    g.KlingelnAktiv = true;
    g.Klingeln = install + "Ansagen/fehlt.wav"; // a ring sound that is not there is skipped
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
    EXPECT_EQ(tickUntilAnswered(connection(0)), param.expectedTicks);
    EXPECT_TRUE(sound.played.isEmpty());
    EXPECT_TRUE(waitForLine("CONNECT_RESP", connection(0)));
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
                                              : QStringLiteral("called=4711 calling=301234"));
        ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
        if (!c.recorded) sim.hangup(call, c.reason); // while it rings
        if (c.recorded) tickUntilAnswered(connection(0));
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

// At the recording limit the caller hears the beep and the end announcement, the call is cleared and
// the message kept; nothing received after the limit is written.
TEST_F(CallLine, EndsTheRecordingAtTheLimit)
{
    startLine();
    TMSN g = group("Büro", {"4711"});
    g.MaxDauer = 120;
    saveGroups({g});
    createConnections(1);
    Clock::set(QDateTime(QDate(2026, 12, 1), QTime(10, 0)));
    const int call = placeCall("called=4711 calling=301234");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitUntil([&] { return connection(0).State.aufnahme(); }, 20000));
    // 104 s is 120.4 units of 0.864 s: still within the limit.
    Clock::advance(104000);
    waitForLine([](const TranscriptLine&) { return false; }, 300);
    EXPECT_TRUE(connection(0).State.aufnahme());
    const qint64 sizeBefore = QFileInfo(connection(0).Nachricht->WavFile).size();
    Clock::advance(1000); // 121.5 units
    ASSERT_TRUE(waitForEnd(call));
    Clock::useSystemTime();

    std::vector<qint16> expected = heardOnLine(mainSamples, SampleLawALaw);
    for (const auto* part : {&beepSamples, &beepSamples, &endSamples}) {
        const std::vector<qint16> heard = heardOnLine(*part, SampleLawALaw);
        expected.insert(expected.end(), heard.begin(), heard.end());
    }
    EXPECT_EQ(readWave(sim.wavePath(call)), expected);
    const auto stored = messages("Büro");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0]->Aufgenommen);
    EXPECT_EQ(stored[0]->Dauer, QTime(0, 1, 45));
    // The block that crossed the limit was not written.
    EXPECT_LE(QFileInfo(stored[0]->WavFile).size(), sizeBefore + 1024 * 2);
}

// A µ-law line: the bearer's layer-1 octet decides the law of the greeting and of the recording.
TEST_F(CallLine, RecordsAMuLawCallInItsLaw)
{
    startLine();
    saveGroups({group("Büro", {"4711"})});
    createConnections(1);
    const std::vector<qint16> callerAudio = noise(8000 * 4, 11);
    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, callerAudio));
    const int call = placeCall("called=4711 calling=301234 law=ulaw hangup=3s audio=" + callerWave);
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    EXPECT_EQ(connection(0).Nachricht->SampleLaw, SampleLawULaw);
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitForEnd(call));

    std::vector<qint16> expected = heardOnLine(mainSamples, SampleLawULaw);
    const std::vector<qint16> beep = heardOnLine(beepSamples, SampleLawULaw);
    expected.insert(expected.end(), beep.begin(), beep.end());
    EXPECT_EQ(readWave(sim.wavePath(call)), expected);
    const auto stored = messages("Büro");
    ASSERT_EQ(stored.size(), 1u);
    const std::vector<qint16> recorded = readWave(stored[0]->WavFile);
    ASSERT_FALSE(recorded.empty());
    const std::vector<qint16> said = recordedFromLine(callerAudio, SampleLawULaw);
    const auto at = std::search(said.begin(), said.end(), recorded.begin(), recorded.end());
    EXPECT_NE(at, said.end());
    EXPECT_EQ((at - said.begin()) % 1024, 0);
}

// Two calls at once are taken by the two connections, each with its own message.
TEST_F(CallLine, TakesTwoCallsAtOnce)
{
    startLine();
    saveGroups({group("Büro", {"4711"}), group("Privat", {"4712"})});
    createConnections(2);
    const int first = placeCall("called=4711 calling=301234 hangup=3s");
    ASSERT_TRUE(waitUntil([&] { return ringing() != nullptr; }, 20000));
    TfrmConnection* one = ringing();
    const int second = placeCall("called=4712 calling=89123 ton=national hangup=3s");
    TfrmConnection* two = one == &connection(0) ? &connection(1) : &connection(0);
    ASSERT_TRUE(waitUntil([&] { return two->HasCall(); }, 20000));
    EXPECT_EQ(two->State.line(), "Privat  (4712)");
    tickUntilAnswered(*one);
    tickUntilAnswered(*two);
    ASSERT_TRUE(waitForEnd(first));
    ASSERT_TRUE(waitForEnd(second));
    const auto buero = messages("Büro");
    const auto privat = messages("Privat");
    ASSERT_EQ(buero.size(), 1u);
    ASSERT_EQ(privat.size(), 1u);
    EXPECT_EQ(buero[0]->Nummer, "301234");
    EXPECT_EQ(privat[0]->Nummer, "089123");
    EXPECT_TRUE(buero[0]->Aufgenommen);
    EXPECT_TRUE(privat[0]->Aufgenommen);
}

// Which offers a connection does not take: a number no group lists, a call without called number
// unless a group lists "?", and with the same-number rule a second call between the same numbers.
// Ignored calls would ring on: the caller gives up once every connection has answered the offer.
TEST_F(CallLine, IgnoresCallsThatAreNotItsOwn)
{
    startLine();
    TMSN unknown = group("Unbekannt", {"?"});
    unknown.WhatSaveToJournal = 2;
    saveGroups({group("Büro", {"4711"})});
    createConnections(2);
    // The "ignore" answers to the call's offer so far.
    auto ignores = [&](int call) {
        QString plci;
        int count = 0;
        for (const TranscriptLine& l : sim.lines()) {
            if (l.name == "CALL") plci = l.value("call") == QString::number(call) ? l.value("plci") : QString();
            if (!plci.isEmpty() && l.name == "CONNECT_RESP" && l.value("plci") == plci) count += l.number("reject") == 1;
        }
        return count;
    };
    // Places the call, waits for the answers to its offer, then lets the caller give up.
    auto offer = [&](const QString& plan, int expectedIgnores) {
        const int call = placeCall(plan);
        EXPECT_TRUE(waitUntil([&] { return ignores(call) >= expectedIgnores && (expectedIgnores == 2 || ringing()); },
                              20000));
        sim.hangup(call);
        EXPECT_TRUE(waitForEnd(call));
        EXPECT_EQ(ignores(call), expectedIgnores) << qPrintable(plan);
        return call;
    };
    offer("called=4799 calling=301234", 2);
    offer("calling=301234", 2);
    EXPECT_TRUE(messages("Büro").empty());

    saveGroups({group("Büro", {"4711"}), unknown});
    offer("calling=301234", 1);
    const auto stored = messages("Unbekannt");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->MSN, "?");

    // The same-number rule: a second call between the numbers of a call in progress is ignored.
    changeSettings([](TEinstellungenAllgemein& s) { s.CapiIgnoreCallFromToSameNumber = true; });
    const int first = placeCall("called=4711 calling=301234 hangup=2s");
    ASSERT_TRUE(waitUntil([&] { return ringing() != nullptr; }, 20000));
    TfrmConnection* taker = ringing();
    TfrmConnection* idle = taker == &connection(0) ? &connection(1) : &connection(0);
    const int second = placeCall("called=4711 calling=301234");
    EXPECT_TRUE(waitUntil([&] { return ignores(second) >= 2; }, 20000));
    sim.hangup(second);
    EXPECT_FALSE(idle->HasCall());
    tickUntilAnswered(*taker);
    ASSERT_TRUE(waitForEnd(first));
    EXPECT_EQ(ignores(second), 2);
    EXPECT_EQ(messages("Büro").size(), 1u);
    // Idle connections have empty numbers: a call that has neither number is ignored by both.
    offer("", 2);
    EXPECT_EQ(messages("Unbekannt").size(), 1u);
}

// A slow exchange confirms the hang-up at once but sends the call's DISCONNECT_IND late. Offers that
// arrive meanwhile, for a number of the group and for one no group lists, must not take the place of
// the call still clearing: that call ends whole, its message kept and told.
TEST_F(CallLine, OffersWhileACallClearsWaitForItsEnd)
{
    startLine();
    saveGroups({group("Büro", {"4711"})});
    createConnections(1);
    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, noise(8000 * 30, 5)));
    const int first = placeCall("called=4711 calling=301234 audio=" + callerWave + " clearing=20s");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitUntil([&] { return connection(0).State.aufnahme(); }, 20000));
    const QString recording = connection(0).Nachricht->WavFile;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(recording).size() > 8000; }, 20000));
    connection(0).Hangup();
    ASSERT_TRUE(waitForLine("DISCONNECT_CONF", connection(0)));

    const int second = placeCall("called=4711 calling=309999 ring=5s");
    const int third = placeCall("called=9999 calling=308888 ring=5s");
    for (const int call : {second, third}) {
        QString plci;
        const auto answer = waitForLine([&](const TranscriptLine& l) {
            if (l.name == "CALL" && l.value("call") == QString::number(call)) plci = l.value("plci");
            return !plci.isEmpty() && l.name == "CONNECT_RESP" && l.value("plci") == plci;
        });
        ASSERT_TRUE(answer) << call;
        EXPECT_EQ(answer->number("reject"), 1) << call;
    }
    EXPECT_TRUE(host.eventsStartingWith("exchange Rufwart Actualize").isEmpty()); // still clearing

    ASSERT_TRUE(waitUntil([&] { return !connection(0).HasCall(); }, 20000));
    EXPECT_EQ(host.eventsStartingWith("exchange Rufwart Actualize"), QStringList{"exchange Rufwart Actualize Büro"});
    const auto stored = messages("Büro");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->Nummer, "301234");
    EXPECT_TRUE(stored[0]->Aufgenommen);
    EXPECT_GT(QFileInfo(stored[0]->WavFile).size(), 8000);
    ASSERT_TRUE(waitForEnd(first));
    ASSERT_TRUE(waitForEnd(second));
    ASSERT_TRUE(waitForEnd(third));
}

// "Auflegen" waits for the blocks still on their way; a key the caller presses in that time must
// not put the inquiry's queue in place of the hang-up.
TEST_F(CallLine, AKeyDuringTheHangupDoesNotUndoIt)
{
    startLine();
    TMSN g = group("Büro", {"4711"});
    g.Code = "*123";
    saveGroups({g});
    createConnections(1);
    const int call = placeCall("called=4711 calling=301234");
    ASSERT_TRUE(waitUntil([&] { return connection(0).HasCall(); }, 20000));
    tickUntilAnswered(connection(0));
    ASSERT_TRUE(waitForLine("DATA_B3_REQ", connection(0))); // the greeting is playing
    connection(0).Hangup();
    connection(0).HandleKeys("*");
    ASSERT_TRUE(waitForEnd(call));
    EXPECT_TRUE(seen("DISCONNECT_REQ", connection(0)));
}
