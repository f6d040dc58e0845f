/*
 * Implements the journal's player and its play sequence. The player reads a WAVE file through
 * TWave and keeps up to QueuedBlocks blocks of samples in the TEnhWaveOut device. Each finished
 * block reaches BlockDone, which counts its samples as played and feeds the next, and reports
 * Stopped through OnNotify once the file is exhausted and the queue is empty. TJournalPlayback
 * runs requests from the event loop: HandleRequest walks the rows from m_playIndex to the next
 * wanted one and loads it into the shared record, and PlayMessage plays that record. An end seen
 * through Notify or PositionTimer reaches PlaybackEnd, which posts Forward for the following row;
 * m_generation keeps a queued end from ending a newer playback.
 */
#include "journal/jrnplay.h"

#include "platform/Dialogs.h"
#include "store/abNachricht.h"

#include <QMetaObject>

namespace {
constexpr int LineRate = 8000;      // what the wave reader delivers: 8 kHz mono 16-bit
constexpr int QueuedBlocks = 4;     // 0.5 s of audio in the device
// How often the position timer updates the position bar while a message plays.
constexpr int PositionIntervalMs = 300;
} // namespace

// ---- TJournalPlayer

TJournalPlayer::TJournalPlayer(QObject* parent) : QObject(parent)
{
    // The device is opened for 16-bit mono at LineRate whatever the file's own format.
    m_out.SampleBits = 16;
    m_out.samples = LineRate;
    m_out.channels = 1;
    // Each block the device finishes comes back here to be counted and replaced.
    m_out.OnDone = [this](QObject*) { BlockDone(); };
}

TJournalPlayer::~TJournalPlayer()
{
    // Releases the device and the wave even while playing.
    Close();
}

// Reads and discards skipSamples in chunks of at most WaveBufferSamples, stopping early at the end
// of the data. m_wave is replaced only after success, and a read error during the skip reports
// failure.
bool TJournalPlayer::OpenWave(qint64 skipSamples)
{
    try {
        auto wave = std::make_unique<TWave>(FileName, TWave::ReadFileOrResource);
        if (!wave->IsOpen()) return false;
        while (skipSamples > 0) {
            const int got = wave->ReadSamples(int(std::min<qint64>(skipSamples, WaveBufferSamples)));
            if (got <= 0) break;
            skipSamples -= got;
        }
        m_wave = std::move(wave);
    } catch (const EWaveError&) {
        return false;
    }
    m_atEnd = false;
    return true;
}

bool TJournalPlayer::Open()
{
    // Drops any previous file, device and queued blocks first.
    Close();
    if (!OpenWave(0)) return false;
    m_out.device = device;
    if (!m_out.Open()) {
        // Without the device the wave is released as well, so IsOpen reports false.
        m_wave.reset();
        return false;
    }
    // Opened but not playing: Play must follow.
    m_samplesPlayed = m_samplesQueued = 0;
    m_mode = TMode::Stopped;
    return true;
}

bool TJournalPlayer::Play()
{
    if (!IsOpen()) return false;
    // Reopens the device that Stop closed.
    if (!m_out.IsOpen() && !m_out.Open()) return false;
    m_mode = TMode::Playing;
    Feed();
    if (OnNotify) OnNotify(TMode::Playing);
    // Feed stops short only at the end of the file, so an empty queue means an empty file:
    // BlockDone then reports Stopped at once.
    if (m_queuedBlocks.isEmpty()) BlockDone(); // nothing to play: the end at once
    return true;
}

void TJournalPlayer::Feed()
{
    // Each block's sample count is queued so that BlockDone can add exactly that block to the
    // position.
    while (m_mode == TMode::Playing && !m_atEnd && m_queuedBlocks.size() < QueuedBlocks) {
        int got = 0;
        try {
            got = m_wave->ReadSamples(WaveBufferSamples);
        } catch (const EWaveError&) {
            got = 0; // a file cut short ends where its data ends
        }
        if (got <= 0) {
            m_atEnd = true;
            break;
        }
        m_queuedBlocks.append(got);
        m_samplesQueued += got;
        // The device wants little-endian samples, which is how they sit in memory here.
        m_out.Play(m_wave->samples(), got * 2);
    }
}

void TJournalPlayer::BlockDone()
{
    // A block reported after Stop finds the queue cleared and adds nothing.
    if (!m_queuedBlocks.isEmpty()) m_samplesPlayed += m_queuedBlocks.takeFirst();
    if (m_mode != TMode::Playing) return;
    Feed();
    // The end is reported once, when the file is exhausted and every queued block has been played.
    if (m_atEnd && m_queuedBlocks.isEmpty()) {
        m_mode = TMode::Stopped;
        if (OnNotify) OnNotify(TMode::Stopped);
    }
}

void TJournalPlayer::Stop()
{
    // Only a playing player stops; no notification is sent, so the sequence does not advance by
    // itself.
    if (m_mode != TMode::Playing) return;
    m_mode = TMode::Stopped;
    // The blocks not yet played come back unplayed: they do not count into the position.
    m_queuedBlocks.clear();
    // The device is closed; Play reopens it.
    m_out.Close();
}

void TJournalPlayer::Close()
{
    Stop();
    m_out.Close();
    m_wave.reset();
    m_queuedBlocks.clear();
    // NotReady until the next Open.
    m_mode = TMode::NotReady;
}

int TJournalPlayer::Position() const
{
    // Only finished blocks count, so the position moves in block steps: 12000 samples played give
    // 12000 * 1000 / 8000 = 1500 ms.
    return int(m_samplesPlayed * 1000 / LineRate);
}

int TJournalPlayer::Length() const
{
    if (!m_wave) return 0;
    const WaveFormat& format = m_wave->format();
    if (format.blockAlign == 0 || format.samplesPerSec == 0) return 0;
    // Taken from the file's own format: 16000 data bytes with blockAlign 2 at 8000 Hz give 8000
    // frames, 1000 ms; a zero field gives 0.
    return int(qint64(m_wave->dataSize() / format.blockAlign) * 1000 / format.samplesPerSec);
}

void TJournalPlayer::SetPosition(int milliseconds)
{
    if (!IsOpen()) return;
    const bool playing = m_mode == TMode::Playing;
    m_mode = TMode::Stopped;
    // Queued blocks are dropped unplayed and the device closed before the file is reopened.
    m_queuedBlocks.clear();
    m_out.Close();
    // A negative position counts as 0; 1500 ms give 12000 samples.
    const qint64 target = qint64(std::max(milliseconds, 0)) * LineRate / 1000;
    if (!OpenWave(target)) {
        // A file that cannot be reopened closes the player entirely.
        Close();
        return;
    }
    // Both counters start at the target, so Position reports the new place at once.
    m_samplesPlayed = m_samplesQueued = target;
    // Only a player that was playing resumes, and without a new Playing notification.
    if (playing) {
        m_mode = TMode::Playing;
        if (m_out.Open()) Feed();
    }
}

// ---- TJournalPlayback

TJournalPlayback::TJournalPlayback(TNachricht& record, TJournalRowAccess rows, QObject* parent)
    : QObject(parent), m_record(record), m_rows(std::move(rows))
{
    // Player notifications drive the sequence through Notify.
    mplayerNachricht.OnNotify = [this](TJournalPlayer::TMode mode) { Notify(mode); };
    tmrMPlayerPosition.setInterval(PositionIntervalMs);
    connect(&tmrMPlayerPosition, &QTimer::timeout, this, &TJournalPlayback::PositionTimer);
}

void TJournalPlayback::Post(int request)
{
    // Queued, so the request runs only after the current handler, such as a player callback, has
    // returned.
    QMetaObject::invokeMethod(this, [this, request] { HandleRequest(request); }, Qt::QueuedConnection);
}

void TJournalPlayback::HandleRequest(int request)
{
    if (mplayerNachricht.Mode() == TJournalPlayer::TMode::Playing) mplayerNachricht.Stop();
    // A mode request starts over at row 0 and allows the heard-write error to be shown again;
    // Forward and Backward keep the mode and continue from the current index.
    if (request != Forward && request != Backward) {
        m_playMode = request;
        m_playIndex = 0;
        m_heardFailureTold = false;
    }
    // Stop only records the mode, so PlaybackEnd does not advance.
    if (request == Stop) return;
    if (m_playIndex < 0) m_playIndex = 0;
    for (;;) {
        // Walking past either end posts Stop, which ends the sequence.
        if (m_playIndex < 0 || m_playIndex >= m_rows.RowCount()) {
            Post(Stop);
            return;
        }
        const QString path = m_rows.RowPath(m_playIndex);
        // Rows without a path, unreadable ones and ones without a recording are passed over; the
        // record loaded here is what PlayMessage plays.
        if (!path.isEmpty() && m_record.Load(path) && m_record.Aufgenommen) {
            const bool wanted = m_playMode == Selected || m_playMode == SelectedByButton
                                    ? m_rows.RowSelected(m_playIndex)
                                    : m_playMode == New ? m_rows.RowIsNew(m_playIndex) : m_playMode == All;
            if (wanted) {
                PlayMessage();
                return;
            }
        }
        // Backward walks up the list, every other request walks down.
        m_playIndex += request == Backward ? -1 : 1;
    }
}

void TJournalPlayback::PlayMessage()
{
    if (mplayerNachricht.Mode() == TJournalPlayer::TMode::Playing) mplayerNachricht.Stop();
    if (!m_record.Aufgenommen) return;
    if (m_rows.ScrollToRow) m_rows.ScrollToRow(m_playIndex);
    mplayerNachricht.FileName = m_record.WavFile;
    // A new generation makes an end queued by the previous playback ignore itself.
    ++m_generation;
    // Play is attempted only after Open succeeded.
    const bool ok = mplayerNachricht.Open() && mplayerNachricht.Play();
    if (ok && m_record.Neu) {
        // Heard once its playback has started; the list shows it after the reload the notice causes.
        // A store this program cannot write still plays: the flag that stays is told once a run.
        m_record.Neu = false;
        if (m_record.Save()) {
            if (OnHeard) OnHeard(m_record.Leitung);
        } else if (!m_heardFailureTold) {
            m_heardFailureTold = true;
            QString text = HeardSaveErrorText;
            text.replace(QLatin1String("%s"), m_record.MsgFile);
            if (dialogs) dialogs->error(text, {Dialogs::Button::OK});
        }
    }
    // A message that cannot be played is reported, and PlaybackEnd moves on to the next row unless
    // the mode is Stop.
    if (!ok) {
        QString text = MCIOpenErrorText;
        text.replace(QLatin1String("%s"), m_record.WavFile);
        if (dialogs) dialogs->error(text, {Dialogs::Button::Cancel});
        PlaybackEnd();
    }
}

void TJournalPlayback::Notify(TJournalPlayer::TMode mode)
{
    if (mode == TJournalPlayer::TMode::Stopped) {
        // Reported from inside the player: end this playback once the player's call has returned,
        // unless the position timer has ended it first or another one has begun.
        const int generation = m_generation;
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                // PlaybackEnd from the position timer closes the player, so this queued end then
                // does nothing.
                if (generation == m_generation && mplayerNachricht.IsOpen()) PlaybackEnd();
            },
            Qt::QueuedConnection);
        return;
    }
    if (mode != TJournalPlayer::TMode::Playing) return;
    // The marker leaves the previous row before m_playingFile is replaced.
    if (m_rows.MarkRow) m_rows.MarkRow(m_playingFile, false);
    // The bar's range is reset to the new file's length and enabled for moving.
    emit positionChanged(0, mplayerNachricht.Length(), true);
    tmrMPlayerPosition.start();
    m_playingFile = m_rows.RowPath(m_playIndex);
    if (m_rows.MarkRow) m_rows.MarkRow(m_playingFile, true);
}

void TJournalPlayback::PositionTimer()
{
    emit positionChanged(mplayerNachricht.Position(), mplayerNachricht.Length(), true);
    // Also catches an end after tbStopClick, whose Stop sends no notification.
    if (mplayerNachricht.IsOpen() && mplayerNachricht.Mode() == TJournalPlayer::TMode::Stopped) PlaybackEnd();
}

void TJournalPlayback::PlaybackEnd()
{
    emit positionChanged(0, 0, false);
    tmrMPlayerPosition.stop();
    mplayerNachricht.Close();
    if (m_rows.MarkRow) m_rows.MarkRow(m_playingFile, false);
    m_playingFile.clear();
    // Unless stopped, the index moves one on and Forward continues the walk from there.
    if (m_playMode != Stop) {
        ++m_playIndex;
        Post(Forward);
    }
}

void TJournalPlayback::tbPlayClick(bool anySelected)
{
    if (mplayerNachricht.IsOpen()) mplayerNachricht.Stop();
    // Selected rows when any are selected, otherwise all rows.
    Post(anySelected ? SelectedByButton : All);
}

void TJournalPlayback::tbNextClick()
{
    // Only Selected is widened to All; SelectedByButton stays.
    if (m_playMode == Selected) m_playMode = All;
    // With no rows this gives -1, which HandleRequest raises to 0, then finds out of range and
    // posts Stop.
    m_playIndex = std::min(m_playIndex + 1, m_rows.RowCount() - 1);
    Post(Forward);
}

void TJournalPlayback::tbPrevClick()
{
    if (m_playMode == Selected) m_playMode = All;
    // Backward starts the walk at the row before the current one.
    m_playIndex -= 1;
    Post(Backward);
}

void TJournalPlayback::tbStopClick()
{
    // The player stops without a notification; the position timer then finds it stopped and calls
    // PlaybackEnd, which does not advance in Stop mode.
    m_playMode = Stop;
    if (mplayerNachricht.IsOpen()) mplayerNachricht.Stop();
}

void TJournalPlayback::PositionMoved(int milliseconds)
{
    // Ignored unless a message is playing.
    if (mplayerNachricht.Mode() == TJournalPlayer::TMode::Playing) mplayerNachricht.SetPosition(milliseconds);
}

void TJournalPlayback::CloseWindow()
{
    if (mplayerNachricht.IsOpen()) mplayerNachricht.Close();
}

void TJournalPlayback::RowsReloaded()
{
    // With nothing playing the index stays as it is.
    if (m_playingFile.isEmpty()) return;
    for (int i = 0; i < m_rows.RowCount(); ++i) {
        if (m_rows.RowPath(i) == m_playingFile) {
            // A playing file no longer in the list leaves the index unchanged.
            m_playIndex = i;
            return;
        }
    }
}
