// What a server killed in the middle of a recording leaves behind, and what its next start makes of it.
#include "store/StoreRepair.h"

#include "audio/Alawwav.h"
#include "config/Tools.h"
#include "platform/Clock.h"
#include "store/abNachricht.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

const QDateTime callTime(QDate(2026, 12, 5), QTime(22, 7, 15));

// A WAVE header stating `stated` data bytes, followed by `onDisk` bytes of samples.
QByteArray wave(quint32 stated, int onDisk, quint32 rate = 8000, quint16 channels = 1)
{
    QByteArray bytes(44, '\0');
    auto* h = reinterpret_cast<uchar*>(bytes.data());
    std::copy_n("RIFF", 4, h);
    qToLittleEndian<quint32>(stated + 36, h + 4);
    std::copy_n("WAVEfmt ", 8, h + 8);
    qToLittleEndian<quint32>(16, h + 16);
    qToLittleEndian<quint16>(1, h + 20);
    qToLittleEndian<quint16>(channels, h + 22);
    qToLittleEndian<quint32>(rate, h + 24);
    qToLittleEndian<quint32>(rate * channels * 2, h + 28);
    qToLittleEndian<quint16>(channels * 2, h + 32);
    qToLittleEndian<quint16>(16, h + 34);
    std::copy_n("data", 4, h + 36);
    qToLittleEndian<quint32>(stated, h + 40);
    for (int i = 0; i < onDisk; ++i) bytes += char(i * 7);
    return bytes;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

struct CutCase {
    const char* what;
    bool recorded, isNew; // the flags the ".MSG" has before
    int dauer;            // seconds the ".MSG" states before
    QByteArray wav;       // empty: no recording file
    // after the repair; wavSize -1: the recording must be unchanged
    bool recordedAfter, newAfter;
    int dauerAfter;
    qint64 wavSize;
};

class StoreRepairTest : public ::testing::TestWithParam<CutCase> {
protected:
    void SetUp() override
    {
        install = TestEnvironment::freshInstallDir();
        Clock::set(callTime);
    }
    void TearDown() override { Clock::useSystemTime(); }

    QString install;
};

} // namespace

TEST_P(StoreRepairTest, KeepsTheMessageAndMakesItsRecordingWhole)
{
    const CutCase& c = GetParam();
    TNachricht msg(install);
    msg.Nummer = "0711123456";
    msg.Leitung = "Privat";
    msg.MSN = "4711";
    msg.Aufgenommen = c.recorded;
    msg.Neu = c.isNew;
    msg.Dauer = QTime(0, 0).addSecs(c.dauer);
    ASSERT_TRUE(msg.SaveInGroup("Privat"));
    if (!c.wav.isNull()) writeFile(msg.WavFile, c.wav);
    const QByteArray msgBefore = readFile(msg.MsgFile);
    // Killed between writing a replacement and renaming it over the message.
    writeFile(msg.MsgFile + ".QYUVPO", "Datum=");

    StoreRepair::repairCutRecordings(install);

    TNachricht after(install);
    ASSERT_TRUE(after.Load(msg.MsgFile));
    EXPECT_EQ(after.Aufgenommen, c.recordedAfter);
    EXPECT_EQ(after.Neu, c.newAfter);
    EXPECT_EQ(after.Dauer.msecsSinceStartOfDay() / 1000, c.dauerAfter);
    EXPECT_EQ(QStringList({after.Nummer, after.Leitung, after.MSN}),
              QStringList({msg.Nummer, msg.Leitung, msg.MSN}));
    EXPECT_EQ(after.Datum, callTime);
    if (c.wav.isNull()) {
        EXPECT_FALSE(QFileInfo::exists(msg.WavFile));
    } else if (c.wavSize < 0) {
        EXPECT_EQ(readFile(msg.WavFile), c.wav);
    } else {
        // The reader finds every sample on the disk, and the header states exactly those.
        const QByteArray bytes = readFile(msg.WavFile);
        ASSERT_EQ(bytes.size(), 44 + c.wavSize);
        EXPECT_EQ(bytes.left(44), wave(quint32(c.wavSize), 0));
        EXPECT_EQ(bytes.mid(44), c.wav.mid(44, c.wavSize));
        TWave reader(msg.WavFile, TWave::ReadFileOrResource);
        ASSERT_TRUE(reader.IsOpen());
        EXPECT_EQ(reader.dataSize(), quint32(c.wavSize));
    }
    // A second start finds nothing more to do.
    EXPECT_EQ(QDir(QFileInfo(msg.MsgFile).path()).entryList(QDir::Files).filter(".MSG.").size(), 0);
    const QByteArray msgAfter = readFile(msg.MsgFile);
    EXPECT_EQ(StoreRepair::repairCutRecordings(install), 0);
    EXPECT_EQ(readFile(msg.MsgFile), msgAfter);
    if (c.recordedAfter == c.recorded && c.newAfter == c.isNew && c.dauerAfter == c.dauer) {
        EXPECT_EQ(msgAfter, msgBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, StoreRepairTest,
    ::testing::Values(
        // The header lags the samples by up to a second; the length is still the 0 of the start.
        CutCase{"header behind the samples", true, true, 0, wave(14336, 40000), true, true, 2, 40000},
        CutCase{"half a sample at the end", true, true, 0, wave(0, 24001), true, true, 1, 24000},
        CutCase{"final header, message not yet", true, true, 0, wave(48000, 48000), true, true, 3, 48000},
        CutCase{"under a second recorded", true, true, 0, wave(0, 6000), true, true, 0, 6000},
        // Killed after the recording file was created and before the message said so.
        CutCase{"file created, flags not yet", false, false, 0, wave(0, 0), true, true, 0, 0},
        CutCase{"header half written", false, false, 0, wave(0, 0).left(20), true, true, 0, 0},
        CutCase{"empty file", false, false, 0, QByteArray(""), true, true, 0, 0},
        // What no crash left: kept exactly as it is.
        CutCase{"finished and heard", true, false, 5, wave(80000, 80000), true, false, 5, -1},
        // The stored length is the call's, which may exceed what was recorded: not the repair's.
        CutCase{"finished, longer than its recording", true, true, 7, wave(80000, 80000), true, true, 7, -1},
        CutCase{"recorded, no recording file", true, true, 0, QByteArray(), true, true, 0, -1},
        CutCase{"not a recording of ours", true, true, 0, wave(0, 40000, 44100, 2), true, true, 0, -1},
        CutCase{"short foreign file", true, true, 0, QByteArray("hello"), true, true, 0, -1}),
    [](const ::testing::TestParamInfo<CutCase>& info) {
        std::string name = info.param.what;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(StoreRepair, RepairedMessagesCountAsNew)
{
    const QString install = TestEnvironment::freshInstallDir();
    for (const QString& group : {QStringLiteral("Privat"), QStringLiteral("Büro")}) {
        TNachricht msg(install);
        msg.Leitung = group;
        ASSERT_TRUE(msg.SaveInGroup(group)); // the first message file of the call, no flags yet
        writeFile(msg.WavFile, wave(0, 32000));
    }
    EXPECT_EQ(TNachricht(install).CountNew(QString()), 0);
    EXPECT_EQ(StoreRepair::repairCutRecordings(install), 2);
    EXPECT_EQ(TNachricht(install).CountNew(QString()), 2);
}
