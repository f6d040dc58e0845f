// The program Rufwart as a user starts it, from an installation tree of its own, without a display:
// one instance only, a whole call on the simulated line, and a clean end on SIGTERM.
#include "IsdnSimFixture.h"
#include "ProgramProcess.h"
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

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

    void saveGroup(const QString& name, const QString& msn)
    {
        for (const char* file : {"Haupt", "Piep"}) ASSERT_TRUE(writeTone(install + file + ".wav", 4000, 500));
        TMSNGruppen groups;
        TMSN group;
        group.Name = name;
        group.MSN = {msn};
        group.AnnahmeSek = group.AnnahmeMsgExistSek = 1;
        group.Ansagetexte = {{"Hauptansage", install + "Haupt.wav"}, {"Piepton", install + "Piep.wav"}};
        groups.Gruppen = {group};
        ASSERT_TRUE(groups.SaveGroups());
    }

    QString install;
};

} // namespace

TEST_F(RufwartProgram, SecondStartSaysSoAndEnds)
{
    saveGroup("Büro", "4711");
    QProcess first;
    start(first);
    QByteArray firstOutput;
    ASSERT_TRUE(waitForOutput(first, firstOutput, "ausgeschaltet")) << firstOutput.constData(); // no line here

    QProcess second;
    start(second);
    ASSERT_TRUE(second.waitForFinished(safetyNet));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("Rufwart läuft bereits"));
    EXPECT_EQ(first.state(), QProcess::Running);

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
