// Rufwart itself, unchanged, on a SIP line: it finds the account as its controller, answers a SIP
// call, plays its greeting to the caller and records what the caller says.
#include "ProgramProcess.h"
#include "RufleitungProcess.h"
#include "SipCaller.h"
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <cmath>
#include <gtest/gtest.h>

using namespace ProgramProcess;

namespace {

TEST(RufwartOnSip, AnswersPlaysTheGreetingAndRecordsTheCaller)
{
    // Rufwart's program path is set inside the fresh install folder, where the server binary is
    // copied next.
    const QString install = TestEnvironment::freshInstallDir();
    ABConsts::setProgramPath(install + ABConsts::ServerProgramFile);
    ASSERT_TRUE(QFile::copy(QStringLiteral(RUFWART_PATH), install + "Rufwart"));
    // The copy is made executable by its owner so startHeadless can run it from the install
    // folder.
    QFile::setPermissions(install + "Rufwart", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const char* file : {"Haupt", "Piep"}) ASSERT_TRUE(writeTone(install + file + ".wav", 8000, 500));
    TMSNGruppen groups;
    TMSN group;
    group.Name = "Büro";
    group.MSN = {"4711"};
    // The group answers after 1 s, whether or not messages already exist.
    group.AnnahmeSek = group.AnnahmeMsgExistSek = 1;
    group.Ansagetexte = {{"Hauptansage", install + "Haupt.wav"}, {"Piepton", install + "Piep.wav"}};
    groups.Gruppen = {group};
    ASSERT_TRUE(groups.SaveGroups());

    RufleitungProcess line;
    QString error;
    // There is no Registrar, so the account registers nowhere and takes calls directly on its
    // local port. Kanaele=2 is why Rufwart reports two lines.
    ASSERT_TRUE(line.start(QStringLiteral("[Allgemein]\nCapiPort=0\n[Konto1]\nName=Privat\nNummer=4711\n"
                                          "Lokal=127.0.0.1:%SIP%\nKanaele=2\n"),
                           &error))
        << qPrintable(error);
    QProcess server;
    ASSERT_TRUE(startHeadless(server, install + "Rufwart"));
    QByteArray output;
    ASSERT_TRUE(waitForOutput(server, output, "eingeschaltet, 2 Leitung(en)")) << output.constData();
    // A call placed before Rufwart's listen is confirmed would find nobody listening. So the test
    // waits until the transcript shows LISTEN_CONF.
    ASSERT_TRUE(waitUntil([&] {
        QFile transcript(line.folder() + "/transcript.txt");
        return transcript.open(QIODevice::ReadOnly) && transcript.readAll().contains("LISTEN_CONF");
    }, safetyNet));

    SipCaller caller;
    ASSERT_TRUE(caller.start(&error)) << qPrintable(error);
    SipCaller::Options o;
    o.to = QStringLiteral("sip:4711@127.0.0.1:%1").arg(line.sipPort());
    const int call = caller.call(o);
    ASSERT_TRUE(caller.waitFor(call, [](const SipCaller::State& s) { return s.established || s.closed; }, 15000));
    ASSERT_TRUE(caller.state(call).established) << caller.state(call).final;
    std::vector<int16_t> voice(8000 * 4);
    // Four seconds of a 700 Hz tone at 8000 samples per second and amplitude 8000, so it differs
    // from the 500 Hz greeting.
    for (size_t i = 0; i < voice.size(); ++i) voice[i] = int16_t(8000 * std::sin(2 * M_PI * 700 * double(i) / 8000));
    caller.play(call, voice);
    // The greeting (500 Hz, 1 s) and the beep reach the caller before the recording starts.
    ASSERT_TRUE(caller.waitFor(call, [](const SipCaller::State& s) {
        // More than 8000 samples louder than 1000 means over a second of audio at 8 kHz, enough
        // for the greeting and the beep.
        return std::count_if(s.heard.begin(), s.heard.end(), [](int16_t v) { return std::abs(v) > 1000; }) > 8000;
    }, 15000));
    // Keeps the call open for the recording. The caller's 4 s of voice has been queued by now.
    QThread::msleep(5000);
    caller.hangUp(call);

    const QString folder = install + "Nachrichten/Büro/";
    ASSERT_TRUE(waitUntil([&] { return !QDir(folder).entryList({"AB*.MSG"}).isEmpty(); }, safetyNet));
    EXPECT_EQ(terminate(server), 0);
    QFile msg(folder + QDir(folder).entryList({"AB*.MSG"}).value(0));
    ASSERT_TRUE(msg.open(QIODevice::ReadOnly));
    // The message file must contain the caller's number as the default call options present it.
    EXPECT_TRUE(msg.readAll().contains("0301234567"));
    const QStringList waves = QDir(folder).entryList({"AB*.WAV"});
    ASSERT_EQ(waves.size(), 1);
    // A 44-byte header plus 2 bytes for each of 8000 samples is 16044 bytes, so anything larger
    // holds more than one second.
    EXPECT_GT(QFileInfo(folder + waves.first()).size(), 44 + 2 * 8000); // more than a second recorded
}

} // namespace
