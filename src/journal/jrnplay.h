#pragma once
// Playback in the journal without a window: the player (a message's WAVE through our wave reader
// into the sound card) and the play sequence over the list's rows (selected, new or all rows, next
// and previous, the marker on the playing row, a new message marked heard once it plays).
#include "audio/Alawwav.h"
#include "audio/EnhWave.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class Dialogs;
class TNachricht;

// Plays one WAVE file as 8 kHz mono 16-bit blocks. Its notification reports a started playback and a
// playback that ran to its end; stopping by command reports nothing.
class TJournalPlayer : public QObject {
    Q_OBJECT
public:
    enum class TMode { NotReady, Stopped, Playing };

    explicit TJournalPlayer(QObject* parent = nullptr);
    ~TJournalPlayer() override;

    QString FileName;
    TEWDev device = TEWDev::wvMapper;
    std::function<void(TMode)> OnNotify;

    // False when the file is missing or no readable WAVE, or the sound card cannot be opened.
    bool Open();
    bool Play();
    void Stop();
    void Close();
    bool IsOpen() const { return m_wave != nullptr; }
    TMode Mode() const { return m_mode; }
    int Position() const; // milliseconds played
    int Length() const;   // milliseconds of the file
    // Moves to a position; a playing player plays on from there.
    void SetPosition(int milliseconds);

private:
    bool OpenWave(qint64 skipSamples);
    void Feed();
    void BlockDone();

    std::unique_ptr<TWave> m_wave;
    TEnhWaveOut m_out;
    TMode m_mode = TMode::NotReady;
    qint64 m_samplesPlayed = 0;
    qint64 m_samplesQueued = 0;
    QList<int> m_queuedBlocks; // samples of each block in the device
    bool m_atEnd = false;
};

// What the play sequence needs of the list.
struct TJournalRowAccess {
    std::function<int()> RowCount;
    std::function<QString(int)> RowPath; // the ".MSG" path; empty when the row carries none
    std::function<bool(int)> RowSelected;
    std::function<bool(int)> RowIsNew;
    std::function<void(int)> ScrollToRow;
    std::function<void(const QString& path, bool playing)> MarkRow; // the playing marker
};

class TJournalPlayback : public QObject {
    Q_OBJECT
public:
    // Request codes of a play request.
    enum TRequest {
        Stop = 0,
        Selected = 1,
        SelectedByButton = 2,
        New = 3,
        All = 4,
        Forward = 5,
        Backward = 6
    };

    TJournalPlayback(TNachricht& record, TJournalRowAccess rows, QObject* parent = nullptr);

    Dialogs* dialogs = nullptr;
    QString MCIOpenErrorText =
        QStringLiteral("Die Nachricht kann nicht abgespielt werden (Fehler beim Öffnen von \"%s\")");
    QString HeardSaveErrorText =
        QStringLiteral("Die Nachricht kann nicht als abgehört markiert werden (Fehler beim Schreiben von \"%s\")");
    // A new message was played and marked heard: tell server and journals about its group.
    std::function<void(const QString& group)> OnHeard;

    int PlayMode() const { return m_playMode; }
    int PlayIndex() const { return m_playIndex; }
    QString PlayingFile() const { return m_playingFile; }
    TJournalPlayer mplayerNachricht;
    QTimer tmrMPlayerPosition;

    // Posts a play request; it runs from the event loop, after what is being handled now.
    void Post(int request);
    void HandleRequest(int request);

    // The buttons.
    void tbPlayClick(bool anySelected);
    void tbNextClick();
    void tbPrevClick();
    void tbStopClick();
    void PositionMoved(int milliseconds);
    // The window closes.
    void CloseWindow();
    // The list was loaded anew: the play index follows the playing row, wherever it is now.
    void RowsReloaded();

signals:
    // The position bar: its range, position and whether it may be moved.
    void positionChanged(int position, int maximum, bool enabled);

private:
    void PlayMessage();
    void Notify(TJournalPlayer::TMode mode);
    void PositionTimer();
    void PlaybackEnd();

    TNachricht& m_record;
    TJournalRowAccess m_rows;
    int m_playMode = 0;
    int m_playIndex = -1;
    QString m_playingFile;
    int m_generation = 0; // counts the playbacks started
    bool m_heardFailureTold = false; // in this run of the sequence
};
