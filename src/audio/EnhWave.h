#pragma once
// The sound card: TEnhWaveIn records from a capture device and hands every filled buffer to OnData
// (and can write the recording to a WAVE file); TEnhWaveOut plays the blocks handed to it and reports
// each one played with OnDone. Both run on ALSA; the device is polled from the owner's event loop, so
// every event arrives in the main thread and no driver thread ever calls into the program.
//
// Devices: wvMapper is ALSA's "default" PCM, wvDevice0..9 are the cards 0..9 ("plughw:N").
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

enum class TEWDev {
    wvMapper,
    wvDevice0,
    wvDevice1,
    wvDevice2,
    wvDevice3,
    wvDevice4,
    wvDevice5,
    wvDevice6,
    wvDevice7,
    wvDevice8,
    wvDevice9
};

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TEWDataEvent = std::function<void(QObject* Sender, const quint8* data, int size)>;

// The ALSA name of a device choice.
QString EnhWaveDeviceName(TEWDev device);

// The output volume of the default device: the low 16 bits left, the high 16 bits right, each
// 0..65535. It goes to the device's mixer where it has one; without one the output scales its samples
// (the software gain), which then holds for every TEnhWaveOut of the program.
quint32 WaveOutVolume();
void SetWaveOutVolume(quint32 volume);
bool WaveOutHasMixer();

typedef struct _snd_pcm snd_pcm_t; // as ALSA declares it

// What both devices share: the PCM format (taking effect at the next Open), the open device, the
// events of opening and closing, and the poll from the event loop.
class TEnhWaveDevice : public QObject {
    Q_OBJECT
public:
    int channels = 1;
    int samples = 8000;
    int SampleBits = 8;
    TEWDev device = TEWDev::wvMapper;
    snd_pcm_t* DeviceID() const { return m_pcm; }
    bool IsOpen() const { return m_opened; }

    TNotifyEvent OnOpen;
    TNotifyEvent OnClose;

protected:
    explicit TEnhWaveDevice(QObject* parent);
    // Opens the device in this format; false (and closed) when it is refused.
    bool OpenDevice(int stream);
    void CloseDevice();
    virtual void Poll() = 0;

    snd_pcm_t* m_pcm = nullptr;
    bool m_opened = false;
    int m_frameBytes = 1;
    QTimer m_poll;
};

class TEnhWaveIn : public TEnhWaveDevice {
    Q_OBJECT
public:
    explicit TEnhWaveIn(QObject* parent = nullptr);
    ~TEnhWaveIn() override; // closes, which finishes the file

    QString FileName() const { return m_fileName; }
    void SetFileName(const QString& name); // only while closed
    int MaxBuffers = 2;    // 1..9
    int BufferSize = 2048; // bytes, 16 and more

    TEWDataEvent OnData;

    bool Open();
    void Close();

private:
    void Poll() override;
    void Deliver(const QByteArray& buffer, int size);
    void OpenFile();
    void FinishFile();
    void QueueBuffers();

    QString m_fileName;
    bool m_started = false;
    QList<QByteArray> m_buffers; // queued buffers, each filling from the front; the first fills now
    int m_filled = 0;            // bytes in the first buffer
    QFile m_file;
    bool m_fileOpen = false;
    quint32 m_fileBytes = 0;
};

class TEnhWaveOut : public TEnhWaveDevice {
    Q_OBJECT
public:
    explicit TEnhWaveOut(QObject* parent = nullptr);
    ~TEnhWaveOut() override;

    TNotifyEvent OnDone;

    bool Open();
    // Copies the bytes into a block of its own and queues it; true while blocks are queued.
    bool Play(const void* data, int size);
    // Returns every block not yet played (each with OnDone, as a reset does) and closes the device.
    void Close();
    bool Playing() const { return m_playing; }
    int QueuedBlocks() const { return int(m_blocks.size()); }

private:
    struct Block {
        QByteArray data;
        qint64 endFrame; // frames written in total once this block is written
    };
    void Poll() override;
    void WritePending();
    void RetirePlayed();
    void ApplyGain(QByteArray& data) const;
    void Finish(int count);

    bool m_playing = false;
    QList<Block> m_blocks;     // queued in order; the front plays first
    qint64 m_framesQueued = 0; // frames of all blocks handed over so far
    qint64 m_framesWritten = 0;
    bool m_softwareGain = false; // the device has no mixer: the samples are scaled
};
