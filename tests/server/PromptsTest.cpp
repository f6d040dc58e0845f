// scripts/make-prompts, checked against the names the program itself uses: the files the default MSN
// group points its greetings at, and the files the spoken time stamp queues.
#include "audio/Alawwav.h"
#include "call/TimeStamp.h"
#include "config/ABConsts.h"
#include "config/MSNGruppen.h"
#include "support/ScriptedDialogs.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// Result of one script run; exitCode stays -1 when the run timed out or did not end normally, so
// an assert for 0 fails then.
struct ScriptRun {
    int exitCode = -1;
    QString output;
};

ScriptRun makePrompts(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("bash"),
                  QStringList{TestEnvironment::sourceDir() + "/scripts/make-prompts"} + arguments);
    // After 280 seconds without an end, the empty ScriptRun is returned, and the asserts show
    // empty output.
    if (!process.waitForFinished(280000)) return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// Every file a new installation's default group names: its greetings and its ring sound.
QSet<QString> greetingFiles()
{
    TMSNGruppen groups;
    ScriptedDialogs dialogs;
    // The answers must be queued before CreateDefaultGroup runs, since it asks for the group name
    // and the MSN through these dialogs.
    dialogs.expectInput("Gruppenname", "Standard").expectInput("Bitte MSN eingeben", "4711");
    const TMSN* group = groups.CreateDefaultGroup();
    QSet<QString> files;
    // Without a group the set stays empty, which then fails the size check of 18.
    if (!group) return files;
    for (const TAnsagetext& entry : group->Ansagetexte) files.insert(entry.Datei);
    files.insert(group->Klingeln);
    return files;
}

// Every file the spoken time stamp can queue: a leap year's days at changing hours and minutes meet
// every weekday, day, month, hour and minute.
QSet<QString> timeStampFiles()
{
    QStringList queue;
    const QDate first(2024, 1, 1);
    for (int day = 0; day < 366; ++day)
        AppendTimeStamp(queue, QDateTime(first.addDays(day), QTime(day % 24, day % 60)));
    return QSet<QString>(queue.begin(), queue.end());
}

QSet<QString> filesIn(const QString& dir)
{
    QSet<QString> files;
    // The paths are joined by plain concatenation, so they equal the program's names only when dir
    // ends in its separator, as the other paths here assume.
    for (const QString& name : QDir(dir).entryList(QDir::Files)) files.insert(dir + name);
    return files;
}

struct Sound {
    bool pcm8kMono16 = false;
    qint64 samples = 0;
    double rms = 0; // in 16-bit steps
};

Sound readSound(const QString& path)
{
    Sound sound;
    TWave wave(path, TWave::ReadFileOrResource);
    if (!wave.IsOpen()) return sound;
    const WaveFormat& f = wave.format();
    // Format tag 1 is uncompressed PCM in the WAVE header.
    sound.pcm8kMono16 = f.formatTag == 1 && f.channels == 1 && f.samplesPerSec == 8000 && f.bitsPerSample == 16;
    double sum = 0;
    // Reads block by block until ReadSamples returns 0.
    while (const int n = wave.ReadSamples(WaveBufferSamples)) {
        // The sum of squares is kept in double so that many 16-bit samples cannot overflow it.
        for (int i = 0; i < n; ++i) sum += double(wave.samples()[i]) * wave.samples()[i];
        sound.samples += n;
    }
    // A file with no samples gets rms 0, so it fails both the length check and the loudness check.
    sound.rms = sound.samples ? std::sqrt(sum / double(sound.samples)) : 0;
    return sound;
}

class MakePrompts : public ::testing::Test {
protected:
    // The script runs once for the whole suite, and each test starts by asserting that this shared
    // run ended with 0.
    static void SetUpTestSuite()
    {
        first = new ScriptRun(makePrompts({ABConsts::InstallDir()}));
    }
    static void TearDownTestSuite()
    {
        delete first;
        first = nullptr;
    }
    static ScriptRun* first;
};
ScriptRun* MakePrompts::first = nullptr;

TEST_F(MakePrompts, WritesExactlyTheFilesTheProgramNames)
{
    ASSERT_EQ(first->exitCode, 0) << first->output.toStdString();
    const QSet<QString> greetings = greetingFiles();
    const QSet<QString> times = timeStampFiles();
    ASSERT_EQ(greetings.size(), 18);
    // One file for each weekday, day of month, month, hour and minute, plus one more: 135 in all.
    ASSERT_EQ(times.size(), 1 + 7 + 31 + 12 + 24 + 60);
    EXPECT_EQ(filesIn(ABConsts::GreetingDir()), greetings);
    EXPECT_EQ(filesIn(ABConsts::TimeInfoDir()), times);
}

TEST_F(MakePrompts, EveryFileReadsAsTelephoneSpeechOrTone)
{
    ASSERT_EQ(first->exitCode, 0) << first->output.toStdString();
    const QString pause = ABConsts::TimeInfoDir() + "pause.wav";
    for (const QString& file : greetingFiles() + timeStampFiles()) {
        SCOPED_TRACE(file.toStdString());
        const Sound sound = readSound(file);
        EXPECT_TRUE(sound.pcm8kMono16);
        const double seconds = double(sound.samples) / 8000;
        if (file == pause) {
            EXPECT_TRUE(seconds > 0.1 && seconds < 1.5) << seconds;
            // An rms of exactly 0 means every sample of the pause is zero.
            EXPECT_EQ(sound.rms, 0);
        } else {
            // A word takes a few tenths of a second, the main menu's list several seconds.
            EXPECT_TRUE(seconds > 0.2 && seconds < 30) << seconds;
            EXPECT_GT(sound.rms, 1000); // well above silence and noise
        }
    }
}

// This test rewrites, deletes and recreates installed files, so later tests in the suite see what
// it leaves behind.
TEST_F(MakePrompts, ASecondRunKeepsWhatExists)
{
    ASSERT_EQ(first->exitCode, 0) << first->output.toStdString();
    const QString recorded = ABConsts::GreetingDir() + "Hauptansage.wav";
    const QString lost = ABConsts::TimeInfoDir() + "min42.wav";
    const QString untouched = ABConsts::TimeInfoDir() + "wtag01.wav";
    QFile greeting(recorded);
    ASSERT_TRUE(greeting.open(QIODevice::WriteOnly | QIODevice::Truncate));
    greeting.write("a greeting the user recorded");
    greeting.close();
    ASSERT_TRUE(QFile::remove(lost));
    // Taken before the second run so that a rewrite of a file that was kept would show as a
    // changed time.
    const QDateTime untouchedTime = QFileInfo(untouched).lastModified();

    const ScriptRun again = makePrompts({ABConsts::InstallDir()});
    ASSERT_EQ(again.exitCode, 0) << again.output.toStdString();
    // Only min42.wav was missing, so the script must report exactly one file made.
    EXPECT_TRUE(again.output.contains("1 made")) << again.output.toStdString();
    EXPECT_GT(readSound(lost).rms, 1000);
    // sizeof counts the literal's closing null byte, hence the minus one.
    EXPECT_EQ(QFileInfo(recorded).size(), qint64(sizeof("a greeting the user recorded") - 1));
    EXPECT_EQ(QFileInfo(untouched).lastModified(), untouchedTime);

    // With --force the user's recording is overwritten with a generated prompt again.
    const ScriptRun forced = makePrompts({"--force", ABConsts::InstallDir()});
    ASSERT_EQ(forced.exitCode, 0) << forced.output.toStdString();
    EXPECT_TRUE(readSound(recorded).pcm8kMono16);
}

TEST(MakePromptsUsage, WithoutADirectoryItStopsAtOnce)
{
    // No arguments, an option alone, and two directories must each stop with exit code 2; this
    // test does not use the fixture, so no shared run happens for it.
    for (const QStringList& arguments : {QStringList{}, QStringList{"--bald"}, QStringList{"a", "b"}})
        EXPECT_EQ(makePrompts(arguments).exitCode, 2) << arguments.join(' ').toStdString();
}

} // namespace
