// The sound devices against ALSA's file device: what is played reaches the file byte for byte, what
// the capture file holds comes back buffer by buffer, and every event arrives in the main thread.
#include "AlsaFileDevice.h"
#include "audio/EnhWave.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <map>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// Deterministic bytes that differ by seed, so a misplaced or repeated block shows up in
// comparisons; seed 1 starts 13, 20, 27.
QByteArray pattern(int size, int seed)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i) bytes[i] = char((i * 7 + seed * 13) & 0xFF);
    return bytes;
}

// Compares with the thread of the application object, so a QCoreApplication must exist.
bool inMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

class EnhWaveTest : public testing::Test {
protected:
    // Every test starts with the file-backed default device configured.
    void SetUp() override { AlsaFileDevice::install(); }
    // Resets the volume to 0xFFFFFFFF so that the gain one test sets does not carry into the next.
    void TearDown() override { SetWaveOutVolume(0xFFFFFFFF); }
};

TEST_F(EnhWaveTest, AMissingDeviceDoesNotOpenAndFiresNothing)
{
    int events = 0;
    TEnhWaveOut out;
    // Both devices ask for wvDevice9, so both opens fail; the test checks that no callback fires
    // for the failed open, play or close.
    out.device = TEWDev::wvDevice9;
    out.OnOpen = out.OnClose = out.OnDone = [&](QObject*) { ++events; };
    TEnhWaveIn in;
    in.device = TEWDev::wvDevice9;
    in.OnOpen = in.OnClose = [&](QObject*) { ++events; };
    in.OnData = [&](QObject*, const quint8*, int) { ++events; };

    EXPECT_FALSE(out.Open());
    EXPECT_FALSE(in.Open());
    EXPECT_FALSE(out.IsOpen());
    EXPECT_FALSE(in.IsOpen());
    EXPECT_FALSE(out.Play("abcd", 4));
    // Lets queued events run before counting, so a callback that was posted rather than called
    // directly is caught too.
    QCoreApplication::processEvents();
    out.Close();
    in.Close();
    EXPECT_EQ(events, 0);
}

TEST_F(EnhWaveTest, PlayedBlocksReachTheDeviceAndReturnInOrder)
{
    QStringList events;
    bool allInMainThread = true;
    TEnhWaveOut out;
    out.SampleBits = 16;
    // The comma operator records the event and checks the thread in one expression.
    out.OnOpen = [&](QObject*) { events << "open", allInMainThread &= inMainThread(); };
    out.OnDone = [&](QObject*) { events << "done", allInMainThread &= inMainThread(); };
    out.OnClose = [&](QObject*) { events << "close"; };
    ASSERT_TRUE(out.Open());

    QByteArray expected;
    for (int i = 0; i < 12; ++i) {
        QByteArray block = pattern(2048, i);
        expected += block;
        EXPECT_TRUE(out.Play(block.constData(), int(block.size())));
        // Overwriting the caller's buffer after Play must not change what reaches the file.
        block.fill('\0'); // the device keeps its own copy
    }
    // All twelve blocks must come back before the state is checked; the file is read only after
    // Close.
    ASSERT_TRUE(waitUntil([&] { return events.count("done") == 12; }));
    EXPECT_FALSE(out.Playing());
    EXPECT_EQ(events.first(), "open");
    out.Close();
    EXPECT_EQ(events.last(), "close");
    EXPECT_TRUE(allInMainThread);
    EXPECT_EQ(AlsaFileDevice::played(), expected);
}

TEST_F(EnhWaveTest, ClosingDuringPlaybackKeepsWhatWasPlayedAndReturnsTheRest)
{
    TEnhWaveOut out;
    int done = 0;
    int doneBeforeClose = -1;
    out.OnDone = [&](QObject*) { ++done; };
    out.OnClose = [&](QObject*) { doneBeforeClose = done; };
    ASSERT_TRUE(out.Open());
    QByteArray all;
    for (int i = 0; i < 40; ++i) {
        const QByteArray block = pattern(1000, i);
        all += block;
        out.Play(block.constData(), int(block.size()));
    }
    // Counts the blocks already finished before Close; those must be in the file whole.
    const int playedBeforeClose = done;
    out.Close();
    // Every block comes back exactly once, and what came back played is in the device whole.
    EXPECT_EQ(done, 40);
    // OnClose already sees all 40 done events, so unplayed blocks are returned before the close
    // event fires.
    EXPECT_EQ(doneBeforeClose, 40);
    const QByteArray played = AlsaFileDevice::played();
    EXPECT_GE(played.size(), qsizetype(playedBeforeClose) * 1000);
    // The file holds a prefix of what was queued: no block is skipped or reordered, though the
    // tail may be missing.
    EXPECT_EQ(played, all.left(played.size()));
    // Play fails once the device is closed.
    EXPECT_FALSE(out.Play("ab", 2));
}

TEST_F(EnhWaveTest, SoftwareGainScalesWhatIsPlayedWithoutAMixer)
{
    // Without a mixer, SetWaveOutVolume has to scale the samples in software.
    ASSERT_FALSE(WaveOutHasMixer()); // the file device has none
    SetWaveOutVolume(0x80008000);
    EXPECT_EQ(WaveOutVolume(), 0x80008000u);
    TEnhWaveOut out;
    out.SampleBits = 16;
    int done = 0;
    out.OnDone = [&](QObject*) { ++done; };
    ASSERT_TRUE(out.Open());
    // Includes the extremes and a small value, so the truncation shows: 3 becomes 1, and -32768
    // becomes -16384.
    const qint16 samples[] = {1000, -1000, 32767, -32768, 0, 3};
    out.Play(samples, sizeof samples);
    ASSERT_TRUE(waitUntil([&] { return done == 1; }));
    out.Close();
    const QByteArray played = AlsaFileDevice::played();
    ASSERT_EQ(played.size(), qsizetype(sizeof samples));
    const qint16 expected[] = {500, -500, 16383, -16384, 0, 1}; // scaled by 32768/65535
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(qFromLittleEndian<qint16>(played.constData() + 2 * i), expected[i]) << i;
}

TEST_F(EnhWaveTest, RecordedBuffersArriveInOrderAndFillTheFile)
{
    // Seven buffers of 1024 bytes exactly use up the capture data, so the seventh OnData completes
    // it.
    const QByteArray captured = pattern(7 * 1024, 3);
    ASSERT_TRUE(AlsaFileDevice::setCapture(captured));
    QTemporaryDir dir;
    TEnhWaveIn in;
    in.MaxBuffers = 7;
    in.BufferSize = 1024;
    in.SetFileName(dir.filePath("rec.wav"));
    QStringList events;
    QByteArray received;
    bool allInMainThread = true;
    in.OnOpen = [&](QObject*) { events << "open"; };
    in.OnData = [&](QObject*, const quint8* data, int size) {
        events << "data";
        allInMainThread &= inMainThread();
        received.append(reinterpret_cast<const char*>(data), size);
        EXPECT_EQ(size, 1024);
        if (received.size() == captured.size()) in.Close(); // from the handler, as a monitor ends
    };
    in.OnClose = [&](QObject*) { events << "close"; };
    ASSERT_TRUE(in.Open());
    // Because this is set after Open, the recording must keep going to rec.wav.
    in.SetFileName(dir.filePath("other.wav")); // ignored while open
    ASSERT_TRUE(waitUntil([&] { return events.contains("close"); }));
    EXPECT_TRUE(allInMainThread);
    EXPECT_EQ(events.first(), "open");
    EXPECT_EQ(events.count("data"), 7);
    EXPECT_EQ(received, captured);
    EXPECT_FALSE(QFile::exists(dir.filePath("other.wav")));

    QFile file(dir.filePath("rec.wav"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray wave = file.readAll();
    // A 44-byte WAVE header followed by the raw 8-bit samples; the RIFF size is 36 plus the data,
    // here 36 + 7168 = 7204.
    ASSERT_EQ(wave.size(), 44 + captured.size());
    EXPECT_EQ(wave.left(4), "RIFF");
    EXPECT_EQ(qFromLittleEndian<quint32>(wave.constData() + 4), quint32(36 + captured.size()));
    EXPECT_EQ(qFromLittleEndian<quint16>(wave.constData() + 22), 1);      // mono
    EXPECT_EQ(qFromLittleEndian<quint32>(wave.constData() + 24), 8000u);  // samples per second
    EXPECT_EQ(qFromLittleEndian<quint16>(wave.constData() + 34), 8);      // bits
    EXPECT_EQ(qFromLittleEndian<quint32>(wave.constData() + 40), quint32(captured.size()));
    EXPECT_EQ(wave.mid(44), captured);
}

TEST_F(EnhWaveTest, ACaptureThatNeverRunsDryLeavesTheEventLoopTurning)
{
    // 256 KiB is far more than 64 buffers of 1024 bytes, so the capture never reaches the end of
    // the file before Close.
    ASSERT_TRUE(AlsaFileDevice::setCapture(pattern(256 * 1024, 5))); // more than the test takes
    TEnhWaveIn in;
    in.MaxBuffers = 2;
    in.BufferSize = 1024;
    // A timer beside the device: how many buffers arrive between two of its ticks.
    int ticks = 0;
    QTimer ticker;
    // A 1 ms timer whose count advances only when the event loop is serviced between buffers.
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    std::map<int, int> blocksPerTick;
    int blocks = 0;
    in.OnData = [&](QObject*, const quint8*, int) {
        ++blocksPerTick[ticks];
        if (++blocks == 64) in.Close();
    };
    ASSERT_TRUE(in.Open());
    ASSERT_TRUE(waitUntil([&] { return blocks == 64; }));
    int most = 0;
    for (const auto& [tick, count] : blocksPerTick) most = std::max(most, count);
    // If capture events starved the loop, many buffers would share one tick; at most 2 ×
    // MaxBuffers = 4 per tick is allowed.
    EXPECT_LE(most, 2 * in.MaxBuffers);
}

} // namespace
