// Rufwart on a SIP line with programs no one here wrote: kamailio as registrar and proxy, baresip as
// the callers, Rufleitung registered with its password between them and Rufwart. A message left by
// a caller is in the store as it was said, the remote inquiry plays it back by telephone-events, two
// calls at once fill an account with two channels, and a registrar that restarts is registered with
// again.
#include "ProgramProcess.h"
#include "audio/AudioOracles.h"
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "sipline/SipPeers.h"
#include "store/abNachricht.h"
#include "support/TestEnvironment.h"
#include "support/WaitUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace SipPeers;

namespace {

constexpr int CallLimitMs = 60000; // safety nets, not measurements
const QString User = QStringLiteral("4711");
const QString Password = QStringLiteral("geheim");
const QString Account = QStringLiteral("Privat");

class SipLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QFileInfo(QStringLiteral(RUFLEITUNG_PATH)).isExecutable()) {
            GTEST_SKIP() << "the program Rufleitung is not built (" << RUFLEITUNG_PATH << ")";
        }
        ASSERT_TRUE(folder.isValid());
        install = TestEnvironment::freshInstallDir();
        ABConsts::setProgramPath(install + ABConsts::ServerProgramFile);
        ASSERT_TRUE(QFile::copy(QStringLiteral(RUFWART_PATH), install + "Rufwart"));
        QFile::setPermissions(install + "Rufwart", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ASSERT_TRUE(registrar.start({{User, Password}})) << qPrintable(registrar.errorString());
        for (const char* file : {"Haupt", "Piep"}) ASSERT_TRUE(ProgramProcess::writeTone(install + file + ".wav", 4000, 500));
    }

    void TearDown() override
    {
        for (auto& phone : phones) phone->stop();
        if (rufwart.state() != QProcess::NotRunning) {
            EXPECT_EQ(ProgramProcess::terminate(rufwart), 0);
        }
        if (line.state() != QProcess::NotRunning) {
            EXPECT_EQ(ProgramProcess::terminate(line), 0) << lineOutput().constData();
        }
    }

    // Rufleitung with one account registered at the registrar; Rufwart on it with one group for the
    // account's number, remote inquiry allowed.
    void startLine(int channels = 2, int expiry = 600)
    {
        const QString ini = folder.filePath("Rufleitung.ini");
        QFile file(ini);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[Allgemein]\r\nCapiPort=0\r\n"
                                  "[Konto1]\r\nName=%1\r\nRegistrar=sip:%2\r\nBenutzer=%3\r\nPasswort=%4\r\n"
                                  "Nummer=%3\r\nTransport=udp\r\nKanaele=%5\r\nLokal=127.0.0.1:0\r\nAblauf=%6\r\n")
                       .arg(Account, registrar.hostPort(), User, Password)
                       .arg(channels)
                       .arg(expiry)
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        line.setProcessChannelMode(QProcess::MergedChannels);
        line.start(QStringLiteral(RUFLEITUNG_PATH), {"--config", ini});
        ASSERT_TRUE(line.waitForStarted());
        static const QRegularExpression ready(QStringLiteral("READY\\b.*\\bport=(\\d+)"));
        QRegularExpressionMatch match;
        ASSERT_TRUE(waitUntil(
            [&] {
                match = ready.match(QString::fromUtf8(lineOutput()));
                return match.hasMatch() || line.state() == QProcess::NotRunning;
            },
            ProgramProcess::safetyNet) &&
                    match.hasMatch())
            << lineOutput().constData();
        ASSERT_TRUE(waitUntil([&] { return lastAccountReport() == registered() || line.state() == QProcess::NotRunning; },
                              ProgramProcess::safetyNet) &&
                    lastAccountReport() == registered())
            << lineOutput().constData();
        // The registrar logs a registration after its answer has gone out: the line may say so first.
        EXPECT_TRUE(waitUntil([&] { return registrar.registrations(User) >= 1; }, ProgramProcess::safetyNet))
            << registrar.output().constData();

        QFile capiRc(QDir::homePath() + "/.capi20rc");
        ASSERT_TRUE(capiRc.open(QIODevice::WriteOnly | QIODevice::Truncate));
        capiRc.write(QStringLiteral("REMOTE fritzbox 127.0.0.1 %1\nTRACELEVEL 0\n").arg(match.captured(1)).toLatin1());
        capiRc.close();

        TMSNGruppen groups;
        TMSN group;
        group.Name = Account;
        group.MSN = {User};
        group.AnnahmeSek = group.AnnahmeMsgExistSek = 1;
        group.Enabled = true;
        group.Ansagetexte = {{"Hauptansage", install + "Haupt.wav"}, {"Piepton", install + "Piep.wav"}};
        groups.Gruppen = {group};
        ASSERT_TRUE(groups.SaveGroups());
        ASSERT_TRUE(ProgramProcess::startHeadless(rufwart, install + "Rufwart"));
        QByteArray output;
        ASSERT_TRUE(ProgramProcess::waitForOutput(rufwart, output, QStringLiteral("eingeschaltet, %1 Leitung(en)")
                                                                       .arg(channels)
                                                                       .toUtf8()))
            << output.constData() << lineOutput().constData();
    }

    QByteArray lineOutput()
    {
        lineSeen += line.readAll();
        return lineSeen;
    }

    QString lastAccountReport()
    {
        const QStringList lines = QString::fromUtf8(lineOutput()).split('\n');
        for (auto it = lines.crbegin(); it != lines.crend(); ++it)
            if (it->startsWith(QStringLiteral("Konto %1:").arg(Account))) return it->trimmed();
        return {};
    }

    QString registered() const { return QStringLiteral("Konto %1: registriert").arg(Account); }

    // German speech of the text, as a WAVE file a phone plays as its microphone.
    std::vector<qint16> speak(const QString& text, const QString& name)
    {
        QTemporaryDir work;
        std::vector<qint16> speech = AudioOracles::germanSpeech(text, work.path());
        EXPECT_GT(speech.size(), 8000u * 2) << "espeak-ng and sox turn text into speech";
        EXPECT_TRUE(writeWave(folder.filePath(name), speech));
        return speech;
    }

    // A caller whose number is user.
    Phone& phone(const QString& microphone, const QString& user = QStringLiteral("0301234567"))
    {
        phones.push_back(std::make_unique<Phone>());
        Phone& p = *phones.back();
        EXPECT_TRUE(p.start(folder.filePath(microphone), {.user = user})) << qPrintable(p.errorString());
        return p;
    }

    QString accountUri() const { return QStringLiteral("sip:%1@%2").arg(User, registrar.hostPort()); }

    // The messages whose recording is finished.
    std::vector<std::unique_ptr<TNachricht>> finishedMessages()
    {
        std::vector<std::unique_ptr<TNachricht>> result;
        TNachricht lister(install);
        for (const QString& name : lister.ListMessageFiles(Account)) {
            auto message = std::make_unique<TNachricht>(install);
            if (message->LoadFromGroup(Account, name) && message->Aufgenommen && message->Dauer.msecsSinceStartOfDay() > 0)
                result.push_back(std::move(message));
        }
        return result;
    }

    bool waitForMessages(size_t count)
    {
        return waitUntil([&] { return finishedMessages().size() >= count; }, CallLimitMs);
    }

    // How well the loudest half second of a recording is found in what the caller said.
    static Match recordedFrom(const std::vector<qint16>& recording, const std::vector<qint16>& said)
    {
        const qsizetype from = loudest(recording, 4000);
        return from < 0 ? Match{} : findInSignal(said, recording, from, 4000);
    }

    QTemporaryDir folder;
    QString install;
    Registrar registrar;
    QProcess line;
    QByteArray lineSeen;
    QProcess rufwart;
    std::vector<std::unique_ptr<Phone>> phones;
};

} // namespace

// A caller leaves a message: it is stored as said. Then another keys the access code and the menu
// keys as telephone-events and hears that message played back.
TEST_F(SipLine, MessageLeftByACallerIsStoredAndPlayedBackInTheRemoteInquiry)
{
    startLine();
    const std::vector<qint16> said =
        speak("Hallo, hier ist Erika. Ich komme morgen um acht Uhr vorbei und bringe das Buch mit.", "said.wav");
    Phone& caller = phone("said.wav");
    ASSERT_TRUE(caller.dial(accountUri()));
    ASSERT_TRUE(caller.waitForEvent("CALL_ESTABLISHED", CallLimitMs)) << caller.output().constData();
    // The caller hangs up when it has said everything.
    ASSERT_TRUE(caller.waitForEvent("CALL_CLOSED", CallLimitMs)) << caller.output().constData();
    ASSERT_TRUE(waitForMessages(1)) << lineOutput().constData();
    const auto messages = finishedMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->Nummer, "0301234567");
    const std::vector<qint16> recording = readWave(messages[0]->WavFile);
    ASSERT_GT(recording.size(), 8000u);
    const Match match = recordedFrom(recording, said);
    EXPECT_GT(match.coefficient, 0.9) << "recorded " << recording.size() << " samples";

    ASSERT_TRUE(writeWave(folder.filePath("quiet.wav"), std::vector<qint16>(8000 * 50)));
    Phone& owner = phone("quiet.wav");
    ASSERT_TRUE(owner.dial(accountUri()));
    ASSERT_TRUE(owner.waitForEvent("CALL_ESTABLISHED", CallLimitMs)) << owner.output().constData();
    // Access code during the greeting, then the message menu and "all messages".
    ASSERT_TRUE(owner.sendKeys("*3917"));
    waitUntil([] { return false; }, 1000);
    ASSERT_TRUE(owner.sendKeys("12"));
    // The part of the message checked first: the owner has heard it once it is found.
    const qsizetype from = loudest(recording, 4000);
    Match heard;
    qsizetype searched = 0;
    QElapsedTimer sinceCheck;
    sinceCheck.start();
    waitUntil(
        [&] {
            if (sinceCheck.elapsed() < 1000) return false;
            sinceCheck.restart();
            const std::vector<qint16> sofar = readWave(owner.heardWave(), true);
            const Match found = findInSignal(sofar, recording, from, 4000, searched - 4000);
            if (found.coefficient > heard.coefficient) heard = found;
            searched = qsizetype(sofar.size());
            return heard.coefficient > 0.9 || owner.waitForEvent("CALL_CLOSED", 0).has_value();
        },
        CallLimitMs);
    EXPECT_GT(heard.coefficient, 0.9) << owner.output().constData();
    ASSERT_TRUE(owner.hangup());
    ASSERT_TRUE(owner.waitForEvent("CALL_CLOSED", CallLimitMs));
    // The inquiry is no message, and the message is no longer new.
    EXPECT_TRUE(waitUntil([&] { return finishedMessages().size() == 1 && !finishedMessages()[0]->Neu; }, CallLimitMs));
}

// Two callers at once on an account with two channels are both recorded, each with what they said;
// a third hears busy.
TEST_F(SipLine, TwoCallsAtOnceAreRecordedAndAThirdHearsBusy)
{
    startLine(2);
    const std::vector<qint16> first = speak("Hier spricht der erste Anrufer aus Hamburg. Bitte rufen Sie zurück.", "first.wav");
    const std::vector<qint16> second =
        speak("Guten Abend, die zweite Nachricht kommt von Fritz aus München, es geht um die Rechnung.", "second.wav");
    ASSERT_TRUE(writeWave(folder.filePath("third.wav"), std::vector<qint16>(8000 * 20)));
    Phone& one = phone("first.wav");
    Phone& two = phone("second.wav");
    Phone& three = phone("third.wav");
    ASSERT_TRUE(one.dial(accountUri()));
    ASSERT_TRUE(two.dial(accountUri()));
    ASSERT_TRUE(one.waitForEvent("CALL_ESTABLISHED", CallLimitMs)) << one.output().constData();
    ASSERT_TRUE(two.waitForEvent("CALL_ESTABLISHED", CallLimitMs)) << two.output().constData();

    ASSERT_TRUE(three.dial(accountUri()));
    const auto busy = three.waitForEvent("CALL_CLOSED", CallLimitMs);
    ASSERT_TRUE(busy) << three.output().constData();
    EXPECT_TRUE(busy->value("param").toString().contains("486")) << three.output().constData();
    EXPECT_FALSE(three.waitForEvent("CALL_ESTABLISHED", 0));

    ASSERT_TRUE(one.waitForEvent("CALL_CLOSED", CallLimitMs));
    ASSERT_TRUE(two.waitForEvent("CALL_CLOSED", CallLimitMs));
    ASSERT_TRUE(waitForMessages(2)) << lineOutput().constData();
    const auto messages = finishedMessages();
    ASSERT_EQ(messages.size(), 2u);
    // Each recording is one caller's speech and not the other's.
    for (const auto& message : messages) {
        const std::vector<qint16> recording = readWave(message->WavFile);
        const double a = recordedFrom(recording, first).coefficient, b = recordedFrom(recording, second).coefficient;
        EXPECT_GT(std::max(a, b), 0.9) << qPrintable(message->WavFile);
        EXPECT_LT(std::min(a, b), 0.7) << qPrintable(message->WavFile);
    }
    const double firstInA = recordedFrom(readWave(messages[0]->WavFile), first).coefficient;
    const double firstInB = recordedFrom(readWave(messages[1]->WavFile), first).coefficient;
    EXPECT_NE(firstInA > 0.9, firstInB > 0.9) << "each caller is in one recording";
}

// The registrar restarts and forgets every registration: the line registers again, and the next call
// reaches Rufwart.
TEST_F(SipLine, RegistersAgainAfterTheRegistrarRestartedAndTakesTheNextCall)
{
    startLine(2, 30);
    ASSERT_TRUE(registrar.restart()) << qPrintable(registrar.errorString());
    ASSERT_TRUE(waitUntil([&] { return registrar.registrations(User) > 0; }, CallLimitMs))
        << lineOutput().constData() << registrar.output().constData();
    // What the line last said about its account is that it is registered.
    EXPECT_TRUE(waitUntil([&] { return lastAccountReport() == registered(); }, CallLimitMs))
        << lineOutput().constData();

    const std::vector<qint16> said = speak("Nach dem Neustart ist die Leitung wieder da.", "said.wav");
    Phone& caller = phone("said.wav");
    ASSERT_TRUE(caller.dial(accountUri()));
    ASSERT_TRUE(caller.waitForEvent("CALL_ESTABLISHED", CallLimitMs)) << caller.output().constData();
    ASSERT_TRUE(caller.waitForEvent("CALL_CLOSED", CallLimitMs));
    ASSERT_TRUE(waitForMessages(1)) << lineOutput().constData();
    EXPECT_GT(recordedFrom(readWave(finishedMessages()[0]->WavFile), said).coefficient, 0.9);
}
