// Playback in the journal through ALSA's file device: the bytes played are the message's audio as
// the output takes it (8 kHz mono 16-bit), a new message becomes heard and is announced, the
// sequence steps and stops, a missing recording is reported, and the volume scales what is played.
#include "JournalFixture.h"

#include "../audio/AlsaFileDevice.h"
#include "audio/Alawwav.h"
#include "audio/EnhWave.h"
#include "journal/jrnplay.h"
#include "journal/jrnview.h"
#include "ui/SortListView.h"
#include "support/WaitUntil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSlider>
#include <QtEndian>

namespace {

// Fixed base time; each recording is placed a whole number of minutes after it, so sorting by date
// puts minute i in row i.
const QDateTime day(QDate(2026, 12, 5), QTime(8, 0));

// A PCM WAVE file of 16-bit frames.
void writeWave(const QString& path, int rate, int channels, const QList<qint16>& samples)
{
    // The sample bytes are built first, so that the header's size fields can be computed from
    // them.
    QByteArray data;
    for (qint16 s : samples) {
        char b[2];
        qToLittleEndian<qint16>(s, b);
        data.append(b, 2);
    }
    // The canonical 44-byte header: a RIFF chunk, a 16-byte "fmt " chunk and a "data" chunk,
    // filled in at fixed offsets.
    QByteArray header(44, '\0');
    auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, header.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, header.data() + at); };
    header.replace(0, 4, "RIFF");
    // The RIFF size counts everything after its own 8 bytes, which is 36 header bytes plus the
    // data. For 1600 mono samples, 3200 data bytes give 3236.
    put32(4, quint32(36 + data.size()));
    header.replace(8, 8, "WAVEfmt ");
    // The fmt chunk is 16 bytes long, and format tag 1 means uncompressed PCM.
    put32(16, 16);
    put16(20, 1);
    put16(22, quint16(channels));
    put32(24, quint32(rate));
    // Byte rate is rate × channels × 2 bytes. For 48 kHz stereo that is 48000 × 2 × 2 = 192000.
    put32(28, quint32(rate * channels * 2));
    put16(32, quint16(channels * 2));
    put16(34, 16);
    header.replace(36, 4, "data");
    put32(40, quint32(data.size()));
    QFile file(path);
    // An ASSERT in this void helper returns only from the helper, so the calling test goes on past
    // a failed open.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header + data);
}

// A recording as the server makes them: A-law codes from the line, stored as linear samples.
QList<qint16> aLawRecording(int count, int seed)
{
    QList<qint16> samples;
    // Because 37 is odd, i*37 mod 256 takes every code once in any 256 consecutive samples. The
    // seed shifts the sequence so recordings differ; with seed 5, i=0 gives code 5 and i=1 gives
    // 42. The decoded linear values are what the wave file stores.
    for (int i = 0; i < count; ++i) samples << ALawToLinear(quint8((i * 37 + seed) & 0xFF));
    return samples;
}

// The byte form in which the device is expected to receive 16-bit samples.
QByteArray littleEndian(const QList<qint16>& samples)
{
    QByteArray bytes;
    for (qint16 s : samples) {
        char b[2];
        qToLittleEndian<qint16>(s, b);
        bytes.append(b, 2);
    }
    return bytes;
}

// What our wave reader makes of a file for the output: its 8 kHz mono samples.
QByteArray asPlayed(const QString& path)
{
    // The wave is read in chunks of WaveBufferSamples until ReadSamples returns zero or less. Each
    // chunk contributes two bytes per sample, so the test uses the program's own conversion
    // instead of computing one.
    TWave wave(path, TWave::ReadFileOrResource);
    QByteArray bytes;
    while (wave.ReadSamples(WaveBufferSamples) > 0)
        bytes.append(reinterpret_cast<const char*>(wave.samples()), 2 * wave.sampleCount());
    return bytes;
}

class PlaybackTest : public JournalFixture {
protected:
    // A recorded message with the given samples; its ".MSG" path.
    QString AddRecording(int minute, bool neu, int rate, int channels, const QList<qint16>& samples)
    {
        // The minute sets both the message's time and the text passed beside it; the last field
        // marks the message as new.
        const QString path = AddMessage(
            {"Büro", day.addSecs(60 * minute), "", QString::number(minute), "4711", true, false, false, neu});
        // The recording sits beside the message file under the same stem with ".WAV".
        writeWave(QString(path).replace(".MSG", ".WAV"), rate, channels, samples);
        return path;
    }
    // The journal sorted by date, oldest first, so that rows follow the minutes.
    TfrmJournal& OpenSorted()
    {
        TfrmJournal& j = OpenJournal();
        j.SelectNode("Büro");
        // The date header is clicked twice; the tests rely on the resulting order being oldest
        // first, so that row i is the recording added for minute i.
        emit j.lvJournal->header()->sectionClicked(ColDatum);
        emit j.lvJournal->header()->sectionClicked(ColDatum);
        return j;
    }
    bool Idle() const
    {
        // Idle requires both the sequence to have no play mode and the player to have no message
        // file open, so a finished sequence with an open player does not count.
        return journal->playback->PlayMode() == 0 && !journal->playback->mplayerNachricht.IsOpen();
    }
    void SelectRow(int row)
    {
        // ClearAndSelect with Rows replaces any earlier selection, so a Selected request plays
        // just this one row.
        journal->lvJournal->selectionModel()->select(
            journal->model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void TearDown() override
    {
        // Full volume in both 16-bit halves, so a volume set by one test does not scale what later
        // tests play.
        SetWaveOutVolume(0xFFFFFFFF);
        JournalFixture::TearDown();
    }
};

TEST_F(PlaybackTest, PlaysWhatTheRecordingHoldsAsTheOutputTakesIt)
{
    struct Case {
        const char* name;
        int rate, channels;
        QList<qint16> samples;
    };
    QList<qint16> greeting; // 48 kHz stereo: two different channels
    // One second at 48 kHz with unlike channels: the left runs from -10000 to 9999, the right from
    // 0 to 2999.
    for (int i = 0; i < 48000; ++i) greeting << qint16((i * 13) % 20000 - 10000) << qint16((i * 7) % 3000);
    const QList<Case> cases = {
        {"8 kHz A-law recording", 8000, 1, aLawRecording(20000, 5)},
        {"48 kHz stereo greeting", 48000, 2, greeting},
    };
    // Cases are added at minutes 0, 1, …, so after sorting, row i holds case i.
    for (int i = 0; i < cases.size(); ++i)
        AddRecording(i, false, cases[i].rate, cases[i].channels, cases[i].samples);
    TfrmJournal& j = OpenSorted();
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        SelectRow(i);
        j.playback->Post(TJournalPlayback::Selected);
        // First wait until this row's file is the one playing, then allow up to 20 s for playback
        // to end.
        ASSERT_TRUE(waitUntil([&] { return j.playback->PlayingFile() == j.list.row(i).msgFile(); }));
        ASSERT_TRUE(waitUntil([&] { return Idle(); }, 20000));
        // The bytes the file device received, compared once this case's playback has finished.
        const QByteArray played = AlsaFileDevice::played();
        const QString wav = QString(j.list.row(i).msgFile()).replace(".MSG", ".WAV");
        // An 8 kHz mono recording already matches the output format, so the expected bytes come
        // straight from the samples. Other formats are compared with the wave reader's conversion.
        if (cases[i].rate == 8000)
            EXPECT_EQ(played, littleEndian(cases[i].samples)); // the stored samples, unchanged
        else
            EXPECT_EQ(played, asPlayed(wav));
        // Once finished, no file is reported as playing and the row's playing flag is cleared.
        EXPECT_TRUE(j.playback->PlayingFile().isEmpty());
        EXPECT_FALSE(j.list.row(i).playing);
    }
}

TEST_F(PlaybackTest, PlayingANewMessageMarksItHeardAndTellsServerAndJournals)
{
    // A new message (last argument true) with half a second of audio.
    const QString path = AddRecording(0, true, 8000, 1, aLawRecording(4000, 1));
    TRufwartExchange server; // the server of this machine, listening
    ASSERT_TRUE(server.Start(dialogs));
    int serverNotices = 0;
    // Counts each notice the server gets, to check that playing sends exactly one.
    server.OnActualize = [&] { ++serverNotices; };

    TfrmJournal& j = OpenSorted();
    // Precondition: before playing, the row shows the message as new.
    ASSERT_EQ(j.list.row(0).image, JournalImage::Neu);
    EXPECT_EQ(j.StatusText(), "1 von 1 Nachrichten neu");
    j.playback->Post(TJournalPlayback::New);
    // The journal's own notice reloads it: the row shows the message heard.
    ASSERT_TRUE(
        waitUntil([&] { return j.list.count() == 1 && j.list.row(0).image == JournalImage::Aufgenommen; }));
    EXPECT_TRUE(waitUntil([&] { return serverNotices == 1; }));
    EXPECT_EQ(j.StatusText(), "0 von 1 Nachrichten neu");
    // The message is loaded from disk to check that the heard state was stored, not only shown.
    TNachricht stored(install);
    ASSERT_TRUE(stored.Load(path));
    EXPECT_FALSE(stored.Neu);
    // The test waits for playback to end, so that teardown does not meet an open player.
    EXPECT_TRUE(waitUntil([&] { return Idle(); }));
}

TEST_F(PlaybackTest, NextAndPreviousStepThroughTheRowsAndStopEndsTheSequence)
{
    // Long recordings, so that each still plays when the next button is pressed.
    for (int i = 0; i < 3; ++i) AddRecording(i, false, 8000, 1, aLawRecording(8000 * 60, i));
    // Each recording is 8000 × 60 samples, which is 60 s at 8 kHz.
    TfrmJournal& j = OpenSorted();
    // Both the player's file and the row's flag must point at the row, so a half-updated state
    // does not pass.
    auto playing = [&](int row) {
        return waitUntil([&] {
            return j.playback->PlayingFile() == j.list.row(row).msgFile() && j.list.row(row).playing;
        });
    };
    SelectRow(1);
    j.playback->Post(TJournalPlayback::Selected); // a double-click: next and previous walk all rows
    ASSERT_TRUE(playing(1));
    j.playback->tbNextClick();
    ASSERT_TRUE(playing(2));
    EXPECT_FALSE(j.list.row(1).playing);
    j.playback->tbNextClick(); // on the last row it stays there
    ASSERT_TRUE(playing(2));
    j.playback->tbPrevClick();
    ASSERT_TRUE(playing(1));
    j.playback->tbPrevClick();
    ASSERT_TRUE(playing(0));
    j.playback->tbPrevClick(); // before the first row: the first again
    ASSERT_TRUE(playing(0));

    // Stop in the middle: what was played is the recording's start, and nothing follows.
    ASSERT_TRUE(waitUntil([&] { return j.playback->mplayerNachricht.Position() > 0; }));
    // The position had to pass zero first, so some audio reached the device before the stop.
    j.playback->tbStopClick();
    ASSERT_TRUE(waitUntil([&] { return Idle() && j.playback->PlayingFile().isEmpty(); }));
    const QByteArray played = AlsaFileDevice::played();
    // The last row played was row 0, whose recording used seed 0, so the played bytes must be a
    // leading part of it.
    const QByteArray whole = littleEndian(aLawRecording(8000 * 60, 0));
    EXPECT_GT(played.size(), 0);
    EXPECT_LT(played.size(), whole.size());
    EXPECT_EQ(played, whole.left(played.size()));
    // Queued events are run so that any step that would follow the stop gets its chance before
    // Idle is checked again.
    QCoreApplication::processEvents();
    EXPECT_TRUE(Idle());
    // With nothing playing, the position bar is disabled.
    EXPECT_FALSE(j.trackbarSoundPosition->isEnabled());
}

TEST_F(PlaybackTest, MovingThePositionBarPlaysOnFromThere)
{
    const QList<qint16> samples = aLawRecording(8000 * 60, 4);
    AddRecording(0, false, 8000, 1, samples);
    TfrmJournal& j = OpenSorted();
    j.playback->Post(TJournalPlayback::All);
    ASSERT_TRUE(waitUntil([&] { return !j.playback->PlayingFile().isEmpty(); }));
    EXPECT_TRUE(j.trackbarSoundPosition->isEnabled());
    // The bar's range is the length in milliseconds: 480000 samples at 8 kHz give 60000.
    EXPECT_EQ(j.trackbarSoundPosition->maximum(), 60000); // milliseconds
    // 45000 ms is sample 45 × 8000 = 360000. The remaining 120000 samples (15 s) are what the
    // device should get.
    j.playback->PositionMoved(45000);
    ASSERT_TRUE(waitUntil([&] { return Idle(); }, 20000));
    // The device was opened anew at the new place: it got the last 15 seconds.
    EXPECT_EQ(AlsaFileDevice::played(), littleEndian(samples.mid(45 * 8000)));
}

TEST_F(PlaybackTest, PlayingTheSelectedRowsGoesOnPastTheReloadThatAHeardMessageCauses)
{
    // New messages: each one played marks it heard, and the journal's own notice reloads the list
    // while the sequence runs.
    for (int i = 0; i < 4; ++i) AddRecording(i, true, 8000, 1, aLawRecording(4000, 10 + i));
    TfrmJournal& j = OpenSorted();
    const QStringList files = {j.list.row(0).msgFile(), j.list.row(1).msgFile(), j.list.row(2).msgFile(),
                               j.list.row(3).msgFile()};
    // Rows 0 and 2 are selected, with 1 and 3 left out, so playing the selection must skip rows in
    // between.
    j.SelectRows({0, 2});
    QStringList playedFiles;
    // Records each change of the playing file in order and ignores repeats; it runs on every poll
    // of the waits below.
    const auto follow = [&] {
        const QString playing = j.playback->PlayingFile();
        if (!playing.isEmpty() && (playedFiles.isEmpty() || playedFiles.last() != playing)) playedFiles << playing;
    };
    // The play button is pressed with the sequence started on the selected rows.
    j.playback->tbPlayClick(true);
    ASSERT_TRUE(waitUntil([&] {
        follow();
        return !playedFiles.isEmpty();
    }));
    ASSERT_TRUE(waitUntil(
        [&] {
            follow();
            return Idle();
        },
        20000));
    EXPECT_EQ(playedFiles, QStringList({files[0], files[2]}));
    // Heard are the two played; the selection stayed with them through the reloads.
    ASSERT_TRUE(waitUntil([&] { return j.list.CountNew() == 2; }));
    // Odd rows (1 and 3) were never played, so they stay new; even rows must show as heard.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(j.list.row(j.list.IndexOf(files[i])).image, i % 2 ? JournalImage::Neu : JournalImage::Aufgenommen)
            << i;
    QStringList selected;
    // The selection is read back by file, not by row index, because the reloads rebuild the list.
    for (int row : j.SelectedRows()) selected << j.list.row(row).msgFile();
    EXPECT_EQ(selected, QStringList({files[0], files[2]}));
}

TEST_F(PlaybackTest, ThePositionBarSeeksOnItsKeysAndOnAClickIntoItsGroove)
{
    AddRecording(0, false, 8000, 1, aLawRecording(8000 * 60, 4));
    TfrmJournal& j = OpenSorted();
    QSlider* bar = j.trackbarSoundPosition;
    // Press and release are sent straight to the bar, so no focus or window is needed.
    const auto key = [bar](Qt::Key k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &press);
        QCoreApplication::sendEvent(bar, &release);
    };
    const auto clickNearTheEnd = [bar] {
        // 4 px from the right edge at mid-height lands in the groove far past the handle.
        const QPointF at(bar->width() - 4, bar->height() / 2.0);
        const QPointF global = bar->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(bar, &press);
        QCoreApplication::sendEvent(bar, &release);
    };
    struct Case {
        const char* name;
        std::function<void()> act;
        int seconds; // the least the position moves on
    };
    const QList<Case> cases = {
        {"right arrow", [&] { key(Qt::Key_Right); }, 1},
        {"Page Up", [&] { key(Qt::Key_PageUp); }, 5},
        {"a click into the groove", clickNearTheEnd, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts playback again from the beginning; the position check below asserts it
        // is still under one second.
        j.playback->Post(TJournalPlayback::All);
        ASSERT_TRUE(waitUntil([&] { return !j.playback->PlayingFile().isEmpty() && bar->isEnabled(); }));
        ASSERT_LT(j.playback->mplayerNachricht.Position(), 1000);
        c.act();
        // The player moved there at once and plays on from there.
        EXPECT_GE(j.playback->mplayerNachricht.Position(), c.seconds * 1000);
        EXPECT_EQ(j.playback->mplayerNachricht.Mode(), TJournalPlayer::TMode::Playing);
        // Stopping and waiting for idle keeps one case's playback out of the next.
        j.playback->tbStopClick();
        ASSERT_TRUE(waitUntil([&] { return Idle(); }));
    }
}

TEST_F(PlaybackTest, AMissingRecordingIsReportedAndTheMessageStaysNew)
{
    // A new message at minute 0 with no wave file, followed by a playable one at minute 1.
    const QString path = AddMessage({"Büro", day, "", "1", "4711", true, false, false, true});
    const QString second = AddRecording(1, false, 8000, 1, aLawRecording(800, 2));
    TfrmJournal& j = OpenSorted();
    // The error names the missing ".WAV" path; answering it with Cancel must still let the
    // sequence continue.
    dialogs.expectError(
        QStringLiteral("Die Nachricht kann nicht abgespielt werden (Fehler beim Öffnen von \"%1\")")
            .arg(QString(path).replace(".MSG", ".WAV")),
        Dialogs::Button::Cancel);
    j.playback->Post(TJournalPlayback::All);
    // The sequence goes on with the next row.
    ASSERT_TRUE(waitUntil([&] { return j.playback->PlayingFile() == second; }));
    ASSERT_TRUE(waitUntil([&] { return Idle(); }));
    // The expected error dialog was shown.
    EXPECT_TRUE(dialogs.finished());
    TNachricht stored(install);
    ASSERT_TRUE(stored.Load(path));
    // The failed playback left the message marked new on disk.
    EXPECT_TRUE(stored.Neu);
    EXPECT_EQ(j.list.row(j.list.IndexOf(path)).image, JournalImage::Neu);
}

TEST_F(PlaybackTest, ANewMessageThatCannotBeMarkedHeardPlaysWholeAndIsToldOnceARun)
{
    // Message files this program cannot replace: their names leave no room for the name of the file
    // a replacement is written to first.
    QStringList paths;
    QList<QList<qint16>> recordings;
    for (int i = 0; i < 2; ++i) {
        TNachricht msg(install);
        msg.Datum = day.addSecs(60 * i);
        msg.Leitung = "Büro";
        msg.Aufgenommen = msg.Neu = true;
        // The name part is "AB" + 248 characters + one digit, which is 251 characters, and 255
        // with ".MSG".
        const QString stem = install + "Nachrichten/Büro/AB" + QString(248, 'x') + QString::number(i + 1);
        QDir().mkpath(install + "Nachrichten/Büro");
        QFile file(stem + ".MSG");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The message is written directly so that it gets this long name.
        file.write(msg.toBytes());
        // 1600 samples is 0.2 s at 8 kHz.
        recordings << aLawRecording(1600, i);
        writeWave(stem + ".WAV", 8000, 1, recordings[i]);
        paths << stem + ".MSG";
    }
    TfrmJournal& j = OpenSorted();
    ASSERT_EQ(j.list.count(), 2);
    ASSERT_EQ(j.list.row(0).msgFile(), paths[0]);

    struct Run {
        const char* name;
        int request;
        int lastPlayed;
    };
    // Selected with only row 0 plays row 0 alone. New plays both new messages and ends on row 1.
    for (const Run& run : {Run{"the first alone", TJournalPlayback::Selected, 0},
                           Run{"both new ones", TJournalPlayback::New, 1}}) {
        SCOPED_TRACE(run.name);
        SelectRow(0);
        // Each run expects one error naming the first file only, though in the second run both
        // messages fail to be marked.
        dialogs.expectError(QStringLiteral("Die Nachricht kann nicht als abgehört markiert werden (Fehler beim "
                                           "Schreiben von \"%1\")")
                                .arg(paths[0]));
        j.playback->Post(run.request);
        ASSERT_TRUE(waitUntil([&] { return j.playback->PlayingFile() == paths[run.lastPlayed]; }));
        ASSERT_TRUE(waitUntil([&] { return Idle(); }, 20000));
        EXPECT_TRUE(dialogs.finished());
        // Only the last recording played is compared, and it must arrive whole and unchanged
        // despite the failed marking.
        EXPECT_EQ(AlsaFileDevice::played(), littleEndian(recordings[run.lastPlayed]));
    }
    TNachricht stored(install);
    for (const QString& path : paths) {
        ASSERT_TRUE(stored.Load(path));
        EXPECT_TRUE(stored.Neu);
    }
}

TEST_F(PlaybackTest, TheVolumeBarScalesWhatIsPlayed)
{
    const QList<qint16> samples = aLawRecording(1600, 9);
    AddRecording(0, false, 8000, 1, samples);
    TfrmJournal& j = OpenSorted();
    // Without a mixer, the volume must be applied to the samples themselves.
    ASSERT_FALSE(WaveOutHasMixer());
    EXPECT_EQ(j.trackbarVolume->value(), 65535);
    j.trackbarVolume->setValue(16384);
    // Multiplying by 65537 puts 16384 into both 16-bit halves: 0x40004000.
    EXPECT_EQ(WaveOutVolume(), 16384u * 65537u);
    EXPECT_EQ(j.trackbarVolume->value(), 16384);
    j.playback->Post(TJournalPlayback::All);
    ASSERT_TRUE(waitUntil([&] { return !j.playback->PlayingFile().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return Idle(); }));
    QList<qint16> scaled;
    // Each sample is scaled by 16384/65535 and truncated toward zero. For example, 1000 becomes
    // 250 and -1000 becomes -250.
    for (qint16 s : samples) scaled << qint16(qint64(s) * 16384 / 65535);
    EXPECT_EQ(AlsaFileDevice::played(), littleEndian(scaled));
}

} // namespace
