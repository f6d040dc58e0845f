// The program Rufwart as a user starts it, from an installation tree of its own, without a display:
// one instance only, a whole call on the simulated line, and a clean end on SIGTERM.
#include "IsdnSimFixture.h"
#include "ProgramProcess.h"
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "store/MessageOwner.h"
#include "store/abNachricht.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <cmath>
#include <csignal>
#include <random>

namespace {

using namespace ProgramProcess;

class RufwartProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        install = TestEnvironment::freshInstallDir();
        ABConsts::setProgramPath(install + ABConsts::ServerProgramFile);
        ASSERT_TRUE(QFile::copy(QStringLiteral(RUFWART_PATH), install + "Rufwart"));
        QFile::setPermissions(install + "Rufwart", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Started without a display, as on a server machine.
    void start(QProcess& process) { ASSERT_TRUE(startHeadless(process, install + "Rufwart")); }

    void saveGroup(const QString& name, const QString& msn, int ringSeconds = 1)
    {
        for (const char* file : {"Haupt", "Piep"}) ASSERT_TRUE(writeTone(install + file + ".wav", 4000, 500));
        TMSNGruppen groups;
        TMSN group;
        group.Name = name;
        group.MSN = {msn};
        group.AnnahmeSek = group.AnnahmeMsgExistSek = ringSeconds;
        group.Ansagetexte = {{"Hauptansage", install + "Haupt.wav"}, {"Piepton", install + "Piep.wav"}};
        groups.Gruppen = {group};
        ASSERT_TRUE(groups.SaveGroups());
    }

    QString install;
};

// The samples a WAVE file's header states, as sox reads it; -1 when sox finds no WAVE.
qint64 statedSamples(const QString& path)
{
    QProcess soxi;
    soxi.start(QStringLiteral("sox"), {QStringLiteral("--i"), QStringLiteral("-s"), path});
    if (!soxi.waitForFinished(safetyNet) || soxi.exitCode() != 0) return -1;
    bool ok = false;
    const qint64 samples = soxi.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? samples : -1;
}

} // namespace

TEST_F(RufwartProgram, SecondStartSaysSoAndEndsWhateverItsEnvironment)
{
    // cron, su or a service manager start the server with another runtime folder or none: one
    // installation still gets one server.
    saveGroup("Büro", "4711");
    const QString otherRuntime = TestEnvironment::root() + "/runtime-other";
    QDir().mkpath(otherRuntime);
    QFile::setPermissions(otherRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    struct Case {
        const char* name;
        QString runtime; // empty: unset
    };
    const Case cases[] = {
        {"same environment", QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"))},
        {"another runtime folder", otherRuntime},
        {"no runtime folder", {}},
    };
    QProcess first;
    start(first);
    QByteArray firstOutput;
    ASSERT_TRUE(waitForOutput(first, firstOutput, "ausgeschaltet")) << firstOutput.constData(); // no line here

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = headlessEnvironment();
        if (c.runtime.isEmpty())
            env.remove("XDG_RUNTIME_DIR");
        else
            env.insert("XDG_RUNTIME_DIR", c.runtime);
        QProcess second;
        second.setProcessEnvironment(env);
        second.start(install + "Rufwart");
        ASSERT_TRUE(second.waitForStarted());
        ASSERT_TRUE(second.waitForFinished(safetyNet));
        EXPECT_EQ(second.exitCode(), 1);
        EXPECT_TRUE(second.readAllStandardError().contains("Rufwart läuft bereits"));
        EXPECT_EQ(first.state(), QProcess::Running);
    }

    EXPECT_EQ(terminate(first), 0);
    firstOutput += first.readAllStandardError();
    EXPECT_TRUE(firstOutput.contains("beendet")) << firstOutput.constData();
}

TEST_F(RufwartProgram, HeadlessFirstStartSaysWhatItWouldAskAndWaitsForNoOne)
{
    ASSERT_TRUE(TMSNGruppen().SaveGroups());
    QProcess server;
    start(server);
    QByteArray output;
    ASSERT_TRUE(waitForOutput(server, output, "Gruppenname")) << output.constData();
    EXPECT_TRUE(output.contains("Es wurden bisher keine Einstellungen vorgenommen."));
    EXPECT_TRUE(output.contains("ohne Anzeige"));
    EXPECT_EQ(terminate(server), 0);
    // The error log keeps what nobody was there to read.
    QFile log(install + "Rufwartlog");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_TRUE(logged.contains("Es wurden bisher keine Einstellungen vorgenommen.")) << logged.constData();
    EXPECT_TRUE(logged.contains("Gruppenname")) << logged.constData();
    TMSNGruppen groups;
    groups.LoadGroups();
    EXPECT_TRUE(groups.Gruppen.isEmpty());
}

TEST_F(RufwartProgram, TakesACallOnTheLineAndEndsCleanly)
{
    isdnsim::IsdnSimFixture sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    saveGroup("Büro", "4711");
    QProcess server;
    start(server);
    QByteArray output;
    ASSERT_TRUE(waitForOutput(server, output, "eingeschaltet, 2 Leitung(en)")) << output.constData();
    ASSERT_TRUE(sim.waitFor("LISTEN_CONF", {}, safetyNet));

    ASSERT_TRUE(writeTone(sim.folder() + "/caller.wav", 8000 * 3, 700));
    const int call = sim.placeCall("called=4711 calling=301234 ton=national audio=" + sim.folder() +
                                   "/caller.wav hangup=4s");
    ASSERT_GT(call, 0);
    ASSERT_TRUE(sim.waitFor("END", {{"call", QString::number(call)}}, safetyNet));
    const QString group = install + "Nachrichten/Büro/";
    ASSERT_TRUE(waitUntil([&] { return !QDir(group).entryList({"AB*.WAV"}).isEmpty(); }, safetyNet));

    EXPECT_EQ(terminate(server), 0);
    int releases = 0;
    for (const auto& line : sim.lines()) releases += line.name == "RELEASE";
    EXPECT_EQ(releases, 2);
    QFile msg(group + QDir(group).entryList({"AB*.MSG"}).value(0));
    ASSERT_TRUE(msg.open(QIODevice::ReadOnly));
    const QByteArray text = msg.readAll();
    EXPECT_TRUE(text.contains("0301234")) << text.constData();
}

// Killed at a random moment of a recording, twenty times over: between the kill and the next start
// every message reads and every recording plays all but at most its last second; the next start keeps
// the message, new, with the length and header of every sample that reached the disk.
TEST_F(RufwartProgram, KilledWhileRecordingLosesNoMessage)
{
    constexpr int kills = 20;
    isdnsim::IsdnSimFixture sim;
    ASSERT_TRUE(sim.start()) << qPrintable(sim.errorString());
    saveGroup("Büro", "4711", 0);
    writeTone(sim.folder() + "/caller.wav", 8000 * 30, 700);
    const QString group = install + "Nachrichten/Büro/";
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 1500); // up to 15 s of line time at speed 10

    QStringList cut; // the messages killed so far
    for (int round = 0; round <= kills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int mark = int(sim.lines().size());
        QProcess server;
        start(server);
        QByteArray output;
        ASSERT_TRUE(waitForOutput(server, output, "eingeschaltet")) << output.constData();

        // The start has made every cut message whole: recorded, new, its header and length those
        // of the samples on the disk, no unfinished file beside it.
        const QByteArray newCount = QStringLiteral(": %1 neu").arg(cut.size()).toUtf8();
        EXPECT_EQ(output.contains(newCount), !cut.isEmpty()) << output.constData();
        const QStringList files = QDir(group).entryList(QDir::Files);
        EXPECT_EQ(files.size(), 2 * cut.size()) << files.join(' ').toStdString();
        for (const QString& path : cut) {
            TNachricht msg(install);
            ASSERT_TRUE(msg.Load(path));
            EXPECT_TRUE(msg.Aufgenommen && msg.Neu);
            const qint64 dataBytes = QFileInfo(msg.WavFile).size() - 44;
            EXPECT_EQ(dataBytes % 2, 0);
            EXPECT_EQ(statedSamples(msg.WavFile), dataBytes / 2);
            EXPECT_EQ(msg.Dauer.msecsSinceStartOfDay() / 1000, dataBytes / 16000) << path.toStdString();
        }
        if (round == kills) {
            EXPECT_EQ(terminate(server), 0);
            break;
        }

        ASSERT_TRUE(sim.waitFor([](const capictl::TranscriptLine& l) { return l.name == "LISTEN_CONF"; },
                                safetyNet, mark));
        const int call = sim.placeCall("called=4711 calling=301234 audio=" + sim.folder() + "/caller.wav");
        ASSERT_GT(call, 0);
        QString wav;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (const QString& name : QDir(group).entryList({"AB*.WAV"}))
                    if (!cut.contains(group + name.chopped(4) + ".MSG")) wav = group + name;
                return !wav.isEmpty();
            },
            safetyNet));
        const QString msgFile = wav.chopped(4) + ".MSG";
        // While it records, the server owns the message; the lock dies with it.
        EXPECT_TRUE(waitUntil([&] { return TMessageOwner::IsOwned(msgFile); }, safetyNet));
        QThread::msleep(delayMs(random));
        ::kill(pid_t(server.processId()), SIGKILL);
        ASSERT_TRUE(server.waitForFinished(safetyNet));
        ASSERT_TRUE(sim.waitFor("END", {{"call", QString::number(call)}}, safetyNet)); // the line is free
        EXPECT_FALSE(TMessageOwner::IsOwned(msgFile));

        // As the kill left it: the message reads, the recording's header is at most a second behind.
        TNachricht msg(install);
        EXPECT_TRUE(msg.Load(msgFile)) << msgFile.toStdString();
        QFile written(msgFile);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), msg.toBytes()); // whole, not a cut-off part of it
        const qint64 onDisk = (QFileInfo(wav).size() - 44) / 2;
        const qint64 stated = statedSamples(wav);
        EXPECT_GE(stated, 0) << wav.toStdString();
        EXPECT_LE(stated, onDisk);
        EXPECT_LT(onDisk - stated, 8000) << "samples behind the header";
        cut << msgFile;
    }
}
