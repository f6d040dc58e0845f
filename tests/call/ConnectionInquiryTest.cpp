// The remote inquiry through the simulated line: the access code keyed in-band and by the
// controller, the message menu playing the stored messages with their time stamps, deleting, and
// the configuration menu.
#include "CallLine.h"

#include "audio/Alawwav.h"
#include "config/EinstellungenTypes.h"
#include "platform/Registry.h"
#include "store/abNachricht.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

using capictl::TranscriptLine;

namespace {

std::vector<qint16> joined(std::initializer_list<const std::vector<qint16>*> parts)
{
    std::vector<qint16> all;
    for (const auto* part : parts) all.insert(all.end(), part->begin(), part->end());
    return all;
}

bool endsWith(const std::vector<qint16>& all, const std::vector<qint16>& tail)
{
    return all.size() >= tail.size() && std::equal(tail.begin(), tail.end(), all.end() - qsizetype(tail.size()));
}

// Keys one after another, far enough apart that each is heard alone: "*@300ms,3@700ms,...".
// The first comes 300 line milliseconds after the answer, a few dozen real ones at the line's speed:
// a line that did not wait for the connection (Pace::Lockstep) would let a busy machine lose it
// before the connection has asked for the keys.
QString keyPlan(const QString& keys, int firstMs = 300, int stepMs = 400)
{
    QStringList plan;
    for (int i = 0; i < keys.size(); ++i) plan << QStringLiteral("%1@%2ms").arg(keys[i]).arg(firstMs + i * stepMs);
    return plan.join(',');
}

// The group "Büro" on 4711 with the inquiry allowed and a prompt of its own for each menu, on a line
// started for the test; calls to it placed and answered.
class InquiryLine : public CallLine {
protected:
    struct Office {
        TMSN group;
        QMap<QString, std::vector<qint16>> prompts; // samples by prompt name
    };
    // adjust changes the group before it is stored beside the others.
    Office openOffice(Pace pace = Pace::Lockstep, const std::function<void(TMSN&)>& adjust = {},
                      const QList<TMSN>& others = {})
    {
        startLine({}, pace);
        return storeOffice(adjust, others);
    }
    Office storeOffice(const std::function<void(TMSN&)>& adjust = {}, const QList<TMSN>& others = {})
    {
        Office office{group("Büro", {"4711"}), {}};
        office.group.Enabled = true;
        if (adjust) adjust(office.group);
        office.prompts = addPrompts(office.group);
        saveGroups(QList<TMSN>{office.group} + others);
        return office;
    }
    // Places the call from 301234 with the rest of the plan and answers it; the call's number.
    int answeredCall(const QString& plan, TfrmConnection& at)
    {
        const int call = placeCall("called=4711 calling=301234 " + plan);
        EXPECT_TRUE(waitUntil([&] { return at.HasCall(); }, 20000)) << "no ring for " << qPrintable(plan);
        tickUntilAnswered(at);
        return call;
    }
    int answeredCall(const QString& plan) { return answeredCall(plan, connection(0)); }
    // In the message menu, once all before it is sent: "*", and the deletion announced and sent.
    void deleteAllMessages(int call)
    {
        ASSERT_TRUE(waitUntilQuiet(connection(0)));
        ASSERT_TRUE(sim.pressKeys(call, "*"));
        ASSERT_TRUE(waitUntil([&] { return connection(0).State.keys() == "Nachrichten löschen"; }, 20000));
        ASSERT_TRUE(waitUntilQuiet(connection(0)));
    }
};

struct CodeCase {
    const char* name;
    const char* keymode;   // how the caller's keys travel
    bool controllerDtmf;   // the controller reports keys itself
    bool enabled;          // the group allows the inquiry (software detection needs it)
    const char* keys;
    int expectedState;     // FernabfrageStatus at the end
    bool cleared;          // the connection cleared the call
};

class AccessCode : public InquiryLine, public testing::WithParamInterface<CodeCase> {};

} // namespace

// The code opens the main menu, also after wrong attempts in the same entry; the fourth "*" of an
// entry that never held the code clears the call. Keys from the controller count even when the
// group forbids the inquiry, keys found in the audio only when it allows it.
TEST_P(AccessCode, OpensTheMainMenuOrLocksOut)
{
    const CodeCase& param = GetParam();
    startLine(param.controllerDtmf ? QStringList() : QStringList{"--options", "0x11"}, Pace::Lockstep);
    storeOffice([&](TMSN& g) { g.Enabled = param.enabled; });
    createConnections(1);
    const QString keys = QString::fromLatin1(param.keys);
    const int call = answeredCall(QStringLiteral("keymode=%1 keys=%2").arg(param.keymode, keyPlan(keys)));
    // Everything up to half a second after the last key has been handled.
    const auto answer = waitForLine("CONNECT_B3_ACTIVE_RESP", connection(0));
    ASSERT_TRUE(answer);
    if (param.cleared)
        EXPECT_TRUE(waitUntil([&] { return !connection(0).HasCall(); }, 20000));
    else
        ASSERT_TRUE(waitForLineTime(connection(0), answer->us / 1000 + 300 + (keys.size() - 1) * 400 + 500));
    // Every key reached the connection the way the case sends it, none went before it listened.
    for (const TranscriptLine& l : sim.lines()) {
        if (l.name == "KEY" && l.value("call") == QString::number(call)) {
            EXPECT_EQ(l.value("mode").toStdString(), param.keymode) << "key " << qPrintable(l.value("digit"));
        }
    }
    EXPECT_EQ(connection(0).HasCall(), !param.cleared);
    if (connection(0).HasCall()) {
        EXPECT_EQ(connection(0).FernabfrageStatus, param.expectedState);
        if (param.expectedState == 1) {
            EXPECT_EQ(connection(0).State.keys(), "Hauptmenü");
        }
    }
    sim.hangup(call);
    ASSERT_TRUE(waitForEnd(call));
    EXPECT_EQ(seen("DISCONNECT_REQ", connection(0)), param.cleared);
    // A call that entered the inquiry during the greeting is no message.
    if (param.expectedState != 0) {
        EXPECT_TRUE(messages("Büro").empty() || !messages("Büro")[0]->Aufgenommen);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, AccessCode,
    testing::Values(CodeCase{"FacilityCode", "facility", true, true, "*3917", 1, false},
                    CodeCase{"FacilityAfterWrongTries", "facility", true, true, "*12*3917", 1, false},
                    CodeCase{"FacilityAfterTwoWrongTries", "facility", true, true, "*1*2*3917", 1, false},
                    CodeCase{"FacilityWithoutInquiryAllowed", "facility", true, false, "*3917", 1, false},
                    CodeCase{"FacilityFourthStarLocksOut", "facility", true, true, "*1*2*3*", 9, true},
                    CodeCase{"InbandCode", "inband", false, true, "*3917", 1, false},
                    CodeCase{"InbandAfterWrongTries", "inband", false, true, "*12*3917", 1, false},
                    CodeCase{"InbandWithoutInquiryAllowed", "inband", false, false, "*3917", 0, false},
                    CodeCase{"InbandFourthStarLocksOut", "inband", false, true, "*1*2*3*", 9, true}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// The office's line in lock-step with one connection.
class Inquiry : public InquiryLine {
protected:
    void SetUp() override
    {
        InquiryLine::SetUp();
        openOffice();
        createConnections(1);
    }
};

} // namespace

// The lock-out belongs to the call that earned it: the next caller on the same connection who keys
// the code reaches the main menu.
TEST_F(Inquiry, LockOutEndsWithItsCall)
{
    const int first = answeredCall("keys=" + keyPlan("*1*2*3*"));
    ASSERT_TRUE(waitForEnd(first));
    EXPECT_TRUE(seen("DISCONNECT_REQ", connection(0))); // cleared by the connection

    const int second = answeredCall("keys=" + keyPlan("*3917"));
    EXPECT_TRUE(waitUntil([&] { return connection(0).FernabfrageStatus == 1; }, 20000));
    EXPECT_EQ(connection(0).State.keys(), "Hauptmenü");
    sim.hangup(second);
    ASSERT_TRUE(waitForEnd(second));
}

// A caller who opens the inquiry while being recorded and deletes all messages keeps the message of
// this very call: it is being written, and its recording is still open.
TEST_F(Inquiry, DeleteDuringTheRecordingKeepsThisCallsMessage)
{
    const QDateTime t1(QDate(2026, 12, 1), QTime(9, 15));
    storeMessage("Büro", t1, true, 500);
    writeTimeStamp(t1);
    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, noise(8000 * 60, 3)));
    const int call = answeredCall("audio=" + callerWave);
    ASSERT_TRUE(waitUntil([&] { return connection(0).State.aufnahme(); }, 20000));
    const QString own = connection(0).Nachricht->MsgFile;
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(QString(own).replace(".MSG", ".WAV")).size() > 44 + 8000; }, 20000));

    ASSERT_TRUE(sim.pressKeys(call, "*3917"));
    ASSERT_TRUE(waitUntil([&] { return connection(0).FernabfrageStatus == 1; }, 20000));
    ASSERT_TRUE(sim.pressKeys(call, "1"));
    ASSERT_TRUE(waitUntil([&] { return connection(0).FernabfrageStatus == 11; }, 20000));
    ASSERT_NO_FATAL_FAILURE(deleteAllMessages(call));
    sim.hangup(call);
    ASSERT_TRUE(waitForEnd(call));

    // The stored message is gone, this call's is whole.
    EXPECT_EQ(TNachricht(install).ListMessageFiles("Büro"), QStringList{QFileInfo(own).fileName()});
    TNachricht kept(install);
    ASSERT_TRUE(kept.Load(own));
    EXPECT_TRUE(kept.Aufgenommen);
    EXPECT_GT(QFileInfo(kept.WavFile).size(), 44 + 8000);
}

// "2" in the message menu plays every recorded message, newest first, each followed by its spoken
// time stamp and the beep, then "keine weiteren Nachrichten"; afterwards all are old.
TEST_F(InquiryLine, MessageMenuPlaysAllMessagesNewestFirst)
{
    const auto prompts = openOffice().prompts;
    const QDateTime t1(QDate(2026, 12, 1), QTime(9, 15)), t2(QDate(2026, 12, 3), QTime(14, 2)),
        t3(QDate(2026, 12, 10), QTime(23, 59));
    const std::vector<qint16> m1 = storeMessage("Büro", t1, true, 500), m2 = storeMessage("Büro", t2, false, 700),
                              m3 = storeMessage("Büro", t3, true, 900);
    const std::vector<qint16> ts1 = writeTimeStamp(t1), ts2 = writeTimeStamp(t2), ts3 = writeTimeStamp(t3);
    createConnections(1);
    const int call = answeredCall("keys=" + keyPlan("*391712"));
    ASSERT_TRUE(waitUntil([&] { return connection(0).State.keys() == "alle Nachrichten"; }, 20000));
    ASSERT_TRUE(waitUntilQuiet(connection(0)));
    sim.hangup(call);
    ASSERT_TRUE(waitForEnd(call));

    const std::vector<qint16> beep = prompts["Piepton"], noMore = prompts["Fernabfrage\\Nachrichtenmenü\\keine weiteren Nachrichten"];
    const std::vector<qint16> tail =
        heardOnLine(joined({&beep, &m3, &ts3, &beep, &m2, &ts2, &beep, &m1, &ts1, &beep, &noMore}), SampleLawALaw);
    EXPECT_TRUE(endsWith(readWave(sim.wavePath(call)), tail));
    for (const auto& m : messages("Büro")) {
        EXPECT_FALSE(m->Neu) << qPrintable(m->MsgFile);
        EXPECT_TRUE(m->Aufgenommen);
    }
}

// "1" plays only the new ones; with none the caller hears the beep and "keine weiteren Nachrichten".
// With OnlyThisGroup off the messages of every group count.
TEST_F(InquiryLine, MessageMenuPlaysNewMessagesOfTheChosenGroups)
{
    const auto prompts =
        openOffice(Pace::Lockstep, [](TMSN& g) { g.OnlyThisGroup = false; }, {group("Privat", {"4712"})}).prompts;
    const QDateTime t1(QDate(2026, 12, 1), QTime(9, 15)), t2(QDate(2026, 12, 3), QTime(14, 2));
    storeMessage("Büro", t1, false, 500);
    const std::vector<qint16> other = storeMessage("Privat", t2, true, 800);
    const std::vector<qint16> ts2 = writeTimeStamp(t2);
    createConnections(1);
    // New messages twice: the second time nothing is new any more.
    const int call = answeredCall("keys=" + keyPlan("*391711"));
    ASSERT_TRUE(waitUntil([&] { return connection(0).State.keys() == "neue Nachrichten"; }, 20000));
    ASSERT_TRUE(waitUntilQuiet(connection(0)));
    ASSERT_TRUE(sim.pressKeys(call, "1"));
    ASSERT_TRUE(waitForLine([](const TranscriptLine& l) { return l.name == "FACILITY_RESP"; }, 20000, 8));
    ASSERT_TRUE(waitUntilQuiet(connection(0)));
    sim.hangup(call);
    ASSERT_TRUE(waitForEnd(call));
    const std::vector<qint16> beep = prompts["Piepton"], noMore = prompts["Fernabfrage\\Nachrichtenmenü\\keine weiteren Nachrichten"];
    const std::vector<qint16> tail =
        heardOnLine(joined({&beep, &other, &ts2, &beep, &noMore, &beep, &noMore}), SampleLawALaw);
    EXPECT_TRUE(endsWith(readWave(sim.wavePath(call)), tail));
    ASSERT_EQ(messages("Privat").size(), 1u);
    EXPECT_FALSE(messages("Privat")[0]->Neu);
}

// "*" deletes every message of the group, recorded or not, once nothing is queued any more; while
// messages are still being played it does nothing.
TEST_F(InquiryLine, MessageMenuDeletesOnlyWhenTheQueueIsEmpty)
{
    const auto prompts = openOffice().prompts;
    const QDateTime t1(QDate(2026, 12, 1), QTime(9, 15));
    storeMessage("Büro", t1, true, 500);
    writeTimeStamp(t1);
    TNachricht unrecorded(install);
    ASSERT_TRUE(unrecorded.SaveInGroup("Büro"));
    createConnections(1);
    // "2" starts the playback, "*" at once is ignored; "*" once all is sent deletes.
    const int call = answeredCall("keys=" + keyPlan("*39171"));
    ASSERT_TRUE(waitUntil([&] { return connection(0).FernabfrageStatus == 11; }, 20000));
    ASSERT_TRUE(sim.pressKeys(call, "2*"));
    const int facilityKeys = 8; // handled once the connection has answered the eighth key
    ASSERT_TRUE(waitUntil([&] {
        int answered = 0;
        for (const TranscriptLine& l : sim.lines()) answered += l.name == "FACILITY_RESP";
        return answered >= facilityKeys;
    }, 20000));
    EXPECT_EQ(connection(0).State.keys(), "alle Nachrichten");
    EXPECT_EQ(TNachricht(install).ListMessageFiles("Büro").size(), 3); // the two and this call's
    ASSERT_NO_FATAL_FAILURE(deleteAllMessages(call));
    sim.hangup(call);
    ASSERT_TRUE(waitForEnd(call));
    const auto left = messages("Büro");
    ASSERT_EQ(left.size(), 0u); // only this call was left, and it was no message
    const std::vector<qint16> beep = prompts["Piepton"], deleted = prompts["Fernabfrage\\Nachrichtenmenü\\Nachrichten gelöscht"];
    EXPECT_TRUE(endsWith(readWave(sim.wavePath(call)), heardOnLine(joined({&beep, &deleted}), SampleLawALaw)));
}

// The configuration menu: deactivation and announcement-only toggled, shown and stored; a new code
// keyed twice alike is stored, keyed differently it is not; "#" is ignored in the first entry and
// "*" starts it afresh.
TEST_F(InquiryLine, ConfigurationMenuTogglesAndChangesTheCode)
{
    const TMSN g = openOffice().group;
    createConnections(1);
    const QString keys = "*3917#789" "1#*4567" "4567" "9" "1234" "1235";
    const int call = answeredCall("keys=" + keyPlan(keys));
    ASSERT_TRUE(waitUntil([&] { return connection(0).State.keys() == "neuer Code abgelehnt"; }, 20000));
    TMSNGruppen stored;
    stored.LoadGroups();
    ASSERT_EQ(stored.Gruppen.size(), 1);
    EXPECT_TRUE(stored.Gruppen[0].Deaktiviert);
    EXPECT_TRUE(stored.Gruppen[0].NurAnsage);
    EXPECT_EQ(stored.Gruppen[0].Code, "*4567");
    EXPECT_EQ(connection(0).State.panel(1), "Nur-Ansage-Modus");
    EXPECT_EQ(connection(0).State.panel(2), "deaktiviert");
    EXPECT_EQ(connection(0).FernabfrageStatus, 12);
    sim.hangup(call);
    ASSERT_TRUE(waitForEnd(call));
    stored.LoadGroups();
    EXPECT_EQ(stored.Gruppen[0].Code, "*4567");
    EXPECT_EQ(stored.Gruppen[0].Ansagetexte, g.Ansagetexte); // nothing else of the group changed
}

// A change by telephone is applied to the group as stored when it is made: a value another process
// stored since the call came in stays, also when that process held the file's lock at the moment of
// the change (it writes only once the call waits for the lock). Each case keys up to the key that
// makes the change, lets the other process take the lock, then presses that key.
TEST_F(InquiryLine, ChangeByPhoneKeepsWhatAnotherProcessStoredMeanwhile)
{
    startLine({}, Pace::Lockstep);
    createConnections(1);
    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, noise(8000 * 12, 7)));
    const QString newGreeting = install + "Ansagen/Hauptansage Büro.wav";
    const struct {
        const char* what;
        QString keys;                                     // after the code
        std::function<bool(TfrmConnection&)> ready;       // the call waits for the last key
        QString lastKey;                                  // makes the change
        QStringList other;                                // the other process's field and value
        std::function<void(TMSN&)> both;                  // the two changes on the group as loaded
    } cases[] = {
        {"deactivated by phone, code changed elsewhere", "#",
         [](TfrmConnection& c) { return c.FernabfrageStatus == 12; }, "7", {"Code", "*5555"},
         [](TMSN& g) {
             g.Deaktiviert = true;
             g.Code = "*5555";
         }},
        {"announcement only by phone, greeting changed elsewhere", "#",
         [](TfrmConnection& c) { return c.FernabfrageStatus == 12; }, "8", {"Hauptansage", "/a/Telefon.wav"},
         [](TMSN& g) {
             g.NurAnsage = true;
             g.Ansagetexte.removeFirst();
             g.Ansagetexte.append(TAnsagetext{"Hauptansage", "/a/Telefon.wav"});
         }},
        {"code changed by phone, deactivated elsewhere", "#9*2468246",
         [](TfrmConnection& c) { return c.FernabfrageStatus == 1231 && c.State.keys().size() == 10; }, "8",
         {"Deaktiviert", "1"},
         [](TMSN& g) {
             g.Code = "*2468";
             g.Deaktiviert = true;
         }},
        {"greeting recorded by phone, code changed elsewhere", "#3",
         [&](TfrmConnection& c) {
             return c.FernabfrageStatus == 121 && c.State.aufnahme() &&
                    QFileInfo(newGreeting + ".aufnahme").size() > 44 + 8000;
         },
         "1", {"Code", "*5555"},
         [&](TMSN& g) {
             g.Ansagetexte.append(TAnsagetext{"Hauptansage", newGreeting});
             g.Code = "*5555";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The greeting is recorded anew for a group without one; the others keep it first in the table.
        storeOffice([&](TMSN& g) {
            if (c.lastKey == "1") g.Ansagetexte.removeFirst();
        });
        QFile::remove(newGreeting);
        TMSNGruppen expected;
        expected.LoadGroups();
        c.both(expected.Gruppen[0]);

        const int call = answeredCall("audio=" + callerWave + " keys=" + keyPlan("*3917" + c.keys));
        ASSERT_TRUE(waitUntil([&] { return c.ready(connection(0)); }, 20000));

        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QStringLiteral(GROUP_STORE_WRITER), QStringList{"Büro"} + c.other + QStringList{"--hold"});
        ASSERT_TRUE(other.waitForReadyRead(30000));
        ASSERT_EQ(other.readLine().trimmed(), "locked");
        ASSERT_TRUE(sim.pressKeys(call, c.lastKey));
        ASSERT_TRUE(waitUntil([&] { return other.state() == QProcess::NotRunning; }, 20000));
        EXPECT_EQ(other.exitCode(), 0);
        TMSNGruppen stored;
        EXPECT_TRUE(waitUntil([&] {
            stored.LoadGroups();
            return stored.Gruppen.size() == 1 && stored.Gruppen[0] == expected.Gruppen[0];
        }, 5000)) << "stored: deactivated " << stored.Gruppen.value(0).Deaktiviert << ", code "
                  << qPrintable(stored.Gruppen.value(0).Code) << ", main greeting "
                  << qPrintable(stored.Gruppen.value(0).FindGreeting({}, "Hauptansage"));
        sim.hangup(call);
        ASSERT_TRUE(waitForEnd(call));
    }
}

// A change by telephone that cannot be stored (the group was deleted in the options dialog during
// the call) is not announced as made: a new code is rejected, a toggle says the state the group
// still has. No group comes back into the store.
TEST_F(InquiryLine, ChangeByPhoneThatCannotBeStoredIsNotTakenAsDone)
{
    startLine({}, Pace::Lockstep);
    createConnections(1);
    const auto inConfigMenu = [](TfrmConnection& c) { return c.FernabfrageStatus == 12; };
    const struct {
        const char* what;
        QString keys;                               // after the code and the configuration menu's key
        std::function<bool(TfrmConnection&)> ready; // the call waits for the last key
        QString lastKey, label, prompt;
    } cases[] = {
        {"new code", "9*2468246",
         [](TfrmConnection& c) { return c.FernabfrageStatus == 1231 && c.State.keys().size() == 10; }, "8",
         "neuer Code abgelehnt", "Fernabfrage\\Config-Menü\\Code ändern\\neuer Code abgelehnt"},
        {"deactivation", "", inConfigMenu, "7", "Aktivierung", "Fernabfrage\\Config-Menü\\Aktivierung"},
        {"announcement only", "", inConfigMenu, "8", "Aufnahme-Modus", "Fernabfrage\\Config-Menü\\nur Ansage aus"},
    };
    int failures = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto prompts = storeOffice().prompts;
        const int call = answeredCall("keys=" + keyPlan("*3917#" + c.keys));
        ASSERT_TRUE(waitUntil([&] { return c.ready(connection(0)); }, 20000));
        saveGroups({}); // deleted in the options dialog
        ASSERT_TRUE(sim.pressKeys(call, c.lastKey));
        EXPECT_TRUE(waitUntil([&] { return connection(0).State.keys() == c.label; }, 20000))
            << qPrintable(connection(0).State.keys());
        ASSERT_TRUE(waitUntilQuiet(connection(0)));
        EXPECT_EQ(connection(0).State.panel(1).toStdString(), "");
        EXPECT_EQ(connection(0).State.panel(2).toStdString(), "");
        sim.hangup(call);
        ASSERT_TRUE(waitForEnd(call));

        const std::vector<qint16> heard = prompts[c.prompt];
        ASSERT_FALSE(heard.empty());
        EXPECT_TRUE(endsWith(readWave(sim.wavePath(call)), heardOnLine(heard, SampleLawALaw)));
        TMSNGruppen stored;
        stored.LoadGroups();
        EXPECT_TRUE(stored.Gruppen.isEmpty());
        EXPECT_EQ(errorLogLines().filter("MSN-Gruppe \"Büro\": Änderung per Fernabfrage nicht gespeichert").size(),
                  ++failures)
            << errorLogLines().join('\n').toStdString();
    }
}

namespace {

struct GreetingCase {
    const char* name;
    bool configured;    // the group has a main greeting file
    bool endedWithKey;  // the caller ends the recording with a key, else hangs up during it
};

class GreetingByPhone : public InquiryLine, public testing::WithParamInterface<GreetingCase> {};

} // namespace

// The main greeting recorded by phone replaces the file only once the caller ends it with a key: a
// call that drops in the middle leaves the old greeting whole. The call itself is no message.
TEST_P(GreetingByPhone, ReplacesTheGreetingOnlyWhenEnded)
{
    const GreetingCase& param = GetParam();
    openOffice(Pace::Lockstep, [&](TMSN& g) {
        if (!param.configured) g.Ansagetexte.removeFirst(); // no "Hauptansage"
    });
    QFile old(greetingMain);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = old.readAll();
    old.close();
    createConnections(1);
    const std::vector<qint16> callerAudio = noise(8000 * 12, 5);
    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, callerAudio));
    const int call = answeredCall("audio=" + callerWave + " keys=" + keyPlan("*3917#3"));
    ASSERT_TRUE(waitUntil([&] { return connection(0).FernabfrageStatus == 121 && connection(0).State.aufnahme(); }, 20000));
    // A second and a half of greeting, then the caller ends it with a key or hangs up.
    const QString recording = (param.configured ? greetingMain : install + "Ansagen/Hauptansage Büro.wav") + ".aufnahme";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(recording).size() > 44 + 2 * 12000; }, 20000));
    if (param.endedWithKey) {
        ASSERT_TRUE(sim.pressKeys(call, "1"));
        ASSERT_TRUE(waitUntil([&] { return connection(0).FernabfrageStatus == 12; }, 20000));
        ASSERT_TRUE(waitUntilQuiet(connection(0)));
    }
    sim.hangup(call);
    ASSERT_TRUE(waitForEnd(call));

    const QString target = param.configured ? greetingMain : install + "Ansagen/Hauptansage Büro.wav";
    TMSNGruppen stored;
    stored.LoadGroups();
    EXPECT_EQ(stored.Gruppen[0].FindGreeting({}, "Hauptansage"), param.endedWithKey || param.configured ? target : QString());
    if (param.endedWithKey) {
        const std::vector<qint16> recorded = readWave(target);
        ASSERT_GT(recorded.size(), 8000u);
        const std::vector<qint16> said = recordedFromLine(callerAudio, SampleLawALaw);
        EXPECT_NE(std::search(said.begin(), said.end(), recorded.begin(), recorded.end()), said.end());
    } else if (param.configured) {
        QFile now(greetingMain);
        ASSERT_TRUE(now.open(QIODevice::ReadOnly));
        EXPECT_EQ(now.readAll(), oldBytes);
    } else {
        EXPECT_FALSE(QFileInfo::exists(target));
    }
    EXPECT_TRUE(QDir(install + "Ansagen").entryList({"*.aufnahme"}, QDir::Files).isEmpty());
    EXPECT_TRUE(messages("Büro").empty());
    // Nothing of the call is left behind, not even a recording it began before the inquiry.
    EXPECT_TRUE(QDir(install + "Nachrichten/Büro").entryList(QDir::Files).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, GreetingByPhone,
                         testing::Values(GreetingCase{"Replaced", true, true},
                                         GreetingCase{"DroppedCallKeepsTheOld", true, false},
                                         GreetingCase{"NewForAGroupWithout", false, true},
                                         GreetingCase{"DroppedCallCreatesNone", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A greeting recording the caller ends before it has begun replaces nothing, not even with a
// "<greeting>.aufnahme" that a crash during an earlier recording left behind.
TEST_F(InquiryLine, AGreetingRecordingEndedBeforeItBeganLeavesTheGreeting)
{
    // The keys and the prompt must not outrun a busy connection.
    const TMSN g = openOffice(Pace::Lockstep).group;
    // The prompt before the beep lasts long enough for the key to come while it plays.
    const QString recordingPrompt = g.FindGreeting({}, QStringLiteral("Fernabfrage\\Config-Menü\\Ansagen-Aufnahme"));
    ASSERT_TRUE(writeWave(recordingPrompt, tone(8000 * 30, 440)));
    const QString stale = greetingMain + ".aufnahme";
    ASSERT_TRUE(writeWave(stale, tone(8000, 1000)));
    QFile old(greetingMain);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = old.readAll();
    old.close();
    createConnections(1);
    const int call = answeredCall("keys=" + keyPlan("*3917#3"));
    ASSERT_TRUE(waitUntil([&] { return connection(0).FernabfrageStatus == 121; }, 20000));
    ASSERT_TRUE(connection(0).PlayList.contains(PlayToken::Aufnahme)); // not begun yet
    ASSERT_TRUE(sim.pressKeys(call, "1"));
    ASSERT_TRUE(waitUntil([&] { return connection(0).FernabfrageStatus == 12; }, 20000));
    ASSERT_TRUE(waitUntilQuiet(connection(0)));
    sim.hangup(call);
    ASSERT_TRUE(waitForEnd(call));
    QFile now(greetingMain);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), oldBytes);
}

// Line 1 records a message while the caller on line 2 deletes all messages by remote inquiry: the
// message being recorded stays whole, with all of its recording, and every other one goes.
TEST_F(InquiryLine, DeletingByInquiryLeavesTheMessageAnotherLineRecords)
{
    // The keys must not come before the inquirer asks for them.
    const auto prompts = openOffice(Pace::Lockstep).prompts;
    storeMessage("Büro", QDateTime(QDate(2026, 12, 1), QTime(9, 15)), true, 500);
    storeMessage("Büro", QDateTime(QDate(2026, 12, 3), QTime(14, 2)), false, 700);
    createConnections(2);

    const std::vector<qint16> callerAudio = noise(8000 * 60, 11);
    const QString callerWave = sim.folder() + "/caller.wav";
    ASSERT_TRUE(writeWave(callerWave, callerAudio));
    const int first = placeCall("called=4711 calling=301234 audio=" + callerWave);
    ASSERT_TRUE(waitUntil([&] { return ringing() != nullptr; }, 20000));
    TfrmConnection& recorder = *ringing();
    TfrmConnection& inquirer = &recorder == &connection(0) ? connection(1) : connection(0);
    tickUntilAnswered(recorder);
    ASSERT_TRUE(waitUntil([&] { return recorder.State.aufnahme(); }, 20000));
    const QString recording = recorder.Nachricht->WavFile;

    const int second = placeCall("called=4711 calling=89123 ton=national keys=" + keyPlan("*39171"));
    ASSERT_TRUE(waitUntil([&] { return inquirer.HasCall(); }, 20000));
    tickUntilAnswered(inquirer);
    ASSERT_TRUE(waitUntil([&] { return inquirer.FernabfrageStatus == 11; }, 20000));
    ASSERT_TRUE(waitUntilQuiet(inquirer));
    // All messages played first: the one being recorded is not among them, and stays new.
    ASSERT_TRUE(sim.pressKeys(second, "2"));
    ASSERT_TRUE(waitUntil([&] { return inquirer.State.keys() == "alle Nachrichten"; }, 20000));
    ASSERT_TRUE(waitUntilQuiet(inquirer));
    TNachricht probe(install);
    ASSERT_TRUE(probe.Load(recorder.Nachricht->MsgFile));
    EXPECT_TRUE(probe.Neu);
    ASSERT_TRUE(sim.pressKeys(second, "*"));
    ASSERT_TRUE(waitUntil([&] { return inquirer.State.keys() == "Nachrichten löschen"; }, 20000));
    EXPECT_TRUE(recorder.State.aufnahme()); // the deletion came in the middle of the recording
    ASSERT_TRUE(waitUntilQuiet(inquirer));
    sim.hangup(second);
    const QString secondNumber = QString::number(second);
    ASSERT_TRUE(waitForLine([&](const TranscriptLine& l) { return l.name == "END" && l.value("call") == secondNumber; }));
    ASSERT_TRUE(waitUntil([&] { return !inquirer.HasCall(); }, 20000));
    const std::vector<qint16> beep = prompts["Piepton"],
                              deleted = prompts["Fernabfrage\\Nachrichtenmenü\\Nachrichten gelöscht"];
    EXPECT_TRUE(endsWith(readWave(sim.wavePath(second)), heardOnLine(joined({&beep, &deleted}), SampleLawALaw)));

    // Twenty seconds of message, then the caller on line 1 hangs up.
    ASSERT_TRUE(waitUntil(
        [&] { return !QFileInfo::exists(recording) || QFileInfo(recording).size() >= 44 + 2 * 8000 * 20; }, 60000));
    ASSERT_TRUE(QFileInfo::exists(recording)) << "removed under the running call";
    sim.hangup(first);
    ASSERT_TRUE(waitForEnd(first));
    const auto left = messages("Büro");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->Nummer, "301234");
    EXPECT_TRUE(left[0]->Aufgenommen);
    EXPECT_EQ(left[0]->WavFile, recording);
    const std::vector<qint16> recorded = readWave(recording);
    ASSERT_GE(recorded.size(), 8000u * 20);
    const std::vector<qint16> said = recordedFromLine(callerAudio, SampleLawALaw);
    EXPECT_NE(std::search(said.begin(), said.end(), recorded.begin(), recorded.end()), said.end());
}
