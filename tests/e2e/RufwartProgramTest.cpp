// The program Rufwart as a user starts it, from an installation tree of its own, without a display:
// one instance only, a whole call on the simulated line, and a clean end on SIGTERM.
#include "IsdnSimFixture.h"
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <cmath>
#include <csignal>

namespace {

constexpr int safetyNet = 60000; // ms; a limit against a hanging test, not a measurement

// A WAVE file of a tone, 8 kHz mono 16-bit.
void writeTone(const QString& path, int samples, double hertz)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 dataBytes = quint32(samples) * 2;
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (int i = 0; i < samples; ++i) out << qint16(std::lround(8000 * std::sin(2 * M_PI * hertz * i / 8000.0)));
}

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
    void start(QProcess& process)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(install + "Rufwart", {});
        ASSERT_TRUE(process.waitForStarted());
    }

    static bool waitForOutput(QProcess& process, QByteArray& seen, const QByteArray& text)
    {
        return waitUntil(
            [&] {
                seen += process.readAllStandardError();
                return seen.contains(text);
            },
            safetyNet);
    }

    static int terminate(QProcess& process)
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        EXPECT_TRUE(process.waitForFinished(safetyNet));
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    void saveGroup(const QString& name, const QString& msn)
    {
        for (const char* file : {"Haupt", "Piep"}) writeTone(install + file + ".wav", 4000, 500);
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

    writeTone(sim.folder() + "/caller.wav", 8000 * 3, 700);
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
