#include "audio/EnhWave.h"

#include <QMetaObject>
#include <QtEndian>
#include <alsa/asoundlib.h>
#include <algorithm>
#include <cmath>

namespace {

constexpr int PollIntervalMs = 10;       // how often the devices are serviced from the event loop
constexpr unsigned LatencyUs = 200000;   // the device buffer: 0.2 s
constexpr int WaveHeaderBytes = 44;
constexpr quint32 FullVolume = 0xFFFFFFFF;

// Without a mixer the volume is a factor on the samples; it lives as long as the program.
quint32 softwareVolume = FullVolume;

// ALSA prints its errors to stderr; a missing device or mixer is an answer here, not a fault.
void quietHandler(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa()
{
    static const bool once = (snd_lib_error_set_handler(quietHandler), true);
    (void)once;
}

snd_pcm_format_t formatOf(int sampleBits)
{
    return sampleBits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
}

// Opens and configures a PCM; nullptr when the device or the format is refused.
snd_pcm_t* openPcm(TEWDev device, snd_pcm_stream_t stream, int channels, int rate, int sampleBits)
{
    if (channels < 1 || rate < 1 || (sampleBits != 8 && sampleBits != 16)) return nullptr;
    silenceAlsa();
    snd_pcm_t* pcm = nullptr;
    const QByteArray name = EnhWaveDeviceName(device).toLatin1();
    if (snd_pcm_open(&pcm, name.constData(), stream, SND_PCM_NONBLOCK) < 0) return nullptr;
    if (snd_pcm_set_params(pcm, formatOf(sampleBits), SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(channels),
                           unsigned(rate), 1, LatencyUs) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

// The simple mixer element that sets the default device's playback volume, if it has one.
struct Mixer {
    snd_mixer_t* handle = nullptr;
    snd_mixer_elem_t* element = nullptr;

    Mixer()
    {
        silenceAlsa();
        if (snd_mixer_open(&handle, 0) < 0) return;
        if (snd_mixer_attach(handle, "default") < 0 ||
            snd_mixer_selem_register(handle, nullptr, nullptr) < 0 || snd_mixer_load(handle) < 0) {
            snd_mixer_close(handle);
            handle = nullptr;
            return;
        }
        for (const char* name : {"Master", "PCM"}) {
            snd_mixer_selem_id_t* id = nullptr;
            snd_mixer_selem_id_alloca(&id);
            snd_mixer_selem_id_set_name(id, name);
            snd_mixer_elem_t* elem = snd_mixer_find_selem(handle, id);
            if (elem && snd_mixer_selem_has_playback_volume(elem)) {
                element = elem;
                return;
            }
        }
    }
    ~Mixer()
    {
        if (handle) snd_mixer_close(handle);
    }
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // One channel's 0..65535 to and from the element's range.
    quint32 read(snd_mixer_selem_channel_id_t channel) const
    {
        long low = 0, high = 0, value = 0;
        snd_mixer_selem_get_playback_volume_range(element, &low, &high);
        if (high <= low || snd_mixer_selem_get_playback_volume(element, channel, &value) < 0) return 0;
        return quint32(std::lround(double(value - low) * 65535.0 / double(high - low)));
    }
    void write(snd_mixer_selem_channel_id_t channel, quint32 level) const
    {
        long low = 0, high = 0;
        snd_mixer_selem_get_playback_volume_range(element, &low, &high);
        snd_mixer_selem_set_playback_volume(element, channel,
                                            low + std::lround(double(level) * double(high - low) / 65535.0));
    }
};

} // namespace

QString EnhWaveDeviceName(TEWDev device)
{
    if (device == TEWDev::wvMapper) return QStringLiteral("default");
    return QStringLiteral("plughw:%1").arg(int(device) - int(TEWDev::wvDevice0));
}

bool WaveOutHasMixer()
{
    return Mixer().element != nullptr;
}

quint32 WaveOutVolume()
{
    const Mixer mixer;
    if (!mixer.element) return softwareVolume;
    const quint32 left = mixer.read(SND_MIXER_SCHN_FRONT_LEFT);
    const quint32 right =
        snd_mixer_selem_is_playback_mono(mixer.element) ? left : mixer.read(SND_MIXER_SCHN_FRONT_RIGHT);
    return left | (right << 16);
}

void SetWaveOutVolume(quint32 volume)
{
    const Mixer mixer;
    if (!mixer.element) {
        softwareVolume = volume;
        return;
    }
    mixer.write(SND_MIXER_SCHN_FRONT_LEFT, volume & 0xFFFF);
    if (!snd_mixer_selem_is_playback_mono(mixer.element))
        mixer.write(SND_MIXER_SCHN_FRONT_RIGHT, volume >> 16);
}

// ---- TEnhWaveDevice

TEnhWaveDevice::TEnhWaveDevice(QObject* parent) : QObject(parent)
{
    m_poll.setInterval(PollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, [this] { Poll(); });
}

bool TEnhWaveDevice::OpenDevice(int stream)
{
    m_pcm = openPcm(device, snd_pcm_stream_t(stream), channels, samples, SampleBits);
    m_opened = m_pcm != nullptr;
    if (m_opened) m_frameBytes = channels * SampleBits / 8;
    return m_opened;
}

void TEnhWaveDevice::CloseDevice()
{
    m_poll.stop();
    if (m_pcm) snd_pcm_close(m_pcm);
    m_pcm = nullptr;
    m_opened = false;
}

// ---- TEnhWaveIn

TEnhWaveIn::TEnhWaveIn(QObject* parent) : TEnhWaveDevice(parent) {}

TEnhWaveIn::~TEnhWaveIn()
{
    Close();
}

void TEnhWaveIn::SetFileName(const QString& name)
{
    if (!m_opened) m_fileName = name;
}

bool TEnhWaveIn::Open()
{
    if (m_opened) return m_started;
    if (!OpenDevice(SND_PCM_STREAM_CAPTURE)) return false;
    m_started = snd_pcm_start(m_pcm) >= 0;
    // The device's open message: buffers, file, then OnOpen, all from the event loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_opened) return;
            QueueBuffers();
            OpenFile();
            if (OnOpen) OnOpen(this);
        },
        Qt::QueuedConnection);
    if (m_started) m_poll.start();
    return m_started;
}

void TEnhWaveIn::QueueBuffers()
{
    const int count = std::clamp(MaxBuffers, 1, 9);
    const int size = std::max(BufferSize, 16) / m_frameBytes * m_frameBytes;
    m_buffers.clear();
    m_filled = 0;
    for (int i = 0; i < count; ++i) m_buffers.append(QByteArray(size, '\0'));
}

void TEnhWaveIn::OpenFile()
{
    if (m_fileName.isEmpty()) return;
    m_file.setFileName(m_fileName);
    // A file that cannot be made leaves the recording without one, unreported.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    const int blockAlign = channels * SampleBits / 8;
    uchar header[WaveHeaderBytes];
    std::copy_n("RIFF", 4, header);
    qToLittleEndian<quint32>(0, header + 4);
    std::copy_n("WAVEfmt ", 8, header + 8);
    qToLittleEndian<quint32>(16, header + 16);
    qToLittleEndian<quint16>(1, header + 20);
    qToLittleEndian<quint16>(quint16(channels), header + 22);
    qToLittleEndian<quint32>(quint32(samples), header + 24);
    qToLittleEndian<quint32>(quint32(blockAlign * samples), header + 28);
    qToLittleEndian<quint16>(quint16(blockAlign), header + 32);
    qToLittleEndian<quint16>(quint16(SampleBits), header + 34);
    std::copy_n("data", 4, header + 36);
    qToLittleEndian<quint32>(0, header + 40);
    m_fileOpen = m_file.write(reinterpret_cast<const char*>(header), WaveHeaderBytes) == WaveHeaderBytes;
    m_fileBytes = 0;
    if (!m_fileOpen) m_file.close();
}

void TEnhWaveIn::FinishFile()
{
    if (!m_fileOpen) return;
    uchar size[4];
    qToLittleEndian<quint32>(m_fileBytes, size);
    m_file.seek(40);
    m_file.write(reinterpret_cast<const char*>(size), 4);
    qToLittleEndian<quint32>(m_fileBytes + 36, size);
    m_file.seek(4);
    m_file.write(reinterpret_cast<const char*>(size), 4);
    m_file.close();
    m_fileOpen = false;
}

void TEnhWaveIn::Deliver(const QByteArray& buffer, int size)
{
    if (m_fileOpen && m_file.write(buffer.constData(), size) == size) m_fileBytes += quint32(size);
    if (OnData) OnData(this, reinterpret_cast<const quint8*>(buffer.constData()), size);
}

void TEnhWaveIn::Poll()
{
    // Fill the buffer at the front; a full one is handed on and queued again at the back. At most
    // one round of the buffers per poll: a device that always has data must not hold the event loop.
    for (int handed = 0; m_opened && m_started && !m_buffers.isEmpty() && handed < m_buffers.size();) {
        QByteArray& buffer = m_buffers.front();
        const snd_pcm_uframes_t room = snd_pcm_uframes_t((buffer.size() - m_filled) / m_frameBytes);
        const snd_pcm_sframes_t got = snd_pcm_readi(m_pcm, buffer.data() + m_filled, room);
        if (got == -EPIPE) {
            snd_pcm_prepare(m_pcm); // an overrun: carry on with what comes next
            snd_pcm_start(m_pcm);
            return;
        }
        if (got <= 0) return;
        m_filled += int(got) * m_frameBytes;
        if (m_filled < buffer.size()) return;
        const QByteArray full = m_buffers.takeFirst();
        m_filled = 0;
        ++handed;
        Deliver(full, int(full.size()));
        if (m_opened) m_buffers.append(full);
    }
}

void TEnhWaveIn::Close()
{
    if (m_started) {
        m_poll.stop();
        snd_pcm_drop(m_pcm);
        m_started = false;
        // The buffer being filled comes back with what it holds; an empty one fires nothing.
        const int filled = std::exchange(m_filled, 0);
        if (!m_buffers.isEmpty() && filled > 0) Deliver(m_buffers.front(), filled);
    }
    if (m_opened) {
        m_buffers.clear();
        CloseDevice();
        FinishFile();
        if (OnClose) OnClose(this);
    }
}

// ---- TEnhWaveOut

TEnhWaveOut::TEnhWaveOut(QObject* parent) : TEnhWaveDevice(parent) {}

TEnhWaveOut::~TEnhWaveOut()
{
    Close();
}

bool TEnhWaveOut::Open()
{
    if (m_opened) return true;
    if (!OpenDevice(SND_PCM_STREAM_PLAYBACK)) return false;
    m_softwareGain = !WaveOutHasMixer();
    m_framesQueued = 0;
    m_framesWritten = 0;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_opened && OnOpen) OnOpen(this);
        },
        Qt::QueuedConnection);
    return true;
}

void TEnhWaveOut::ApplyGain(QByteArray& data) const
{
    const quint32 level = softwareVolume & 0xFFFF;
    if (!m_softwareGain || softwareVolume == FullVolume) return;
    // The left level scales every channel: the journal sets both alike.
    auto scale = [level](int sample) { return int((qint64(sample) * level) / 65535); };
    if (SampleBits == 16) {
        for (qsizetype i = 0; i + 1 < data.size(); i += 2) {
            uchar* p = reinterpret_cast<uchar*>(data.data() + i);
            qToLittleEndian<qint16>(qint16(scale(qFromLittleEndian<qint16>(p))), p);
        }
    } else {
        for (char& byte : data) byte = char(scale(quint8(byte) - 128) + 128);
    }
}

bool TEnhWaveOut::Play(const void* data, int size)
{
    if (!m_opened || !data || size < m_frameBytes) return m_playing;
    QByteArray copy(static_cast<const char*>(data), size / m_frameBytes * m_frameBytes);
    ApplyGain(copy);
    m_framesQueued += copy.size() / m_frameBytes;
    m_blocks.append({copy, m_framesQueued});
    m_playing = !m_blocks.isEmpty();
    WritePending();
    if (!m_poll.isActive()) m_poll.start();
    return m_playing;
}

void TEnhWaveOut::WritePending()
{
    while (m_framesWritten < m_framesQueued) {
        // The block that holds the first unwritten frame.
        const Block* block = nullptr;
        qint64 blockStart = 0;
        for (const Block& b : m_blocks) {
            blockStart = b.endFrame - b.data.size() / m_frameBytes;
            if (b.endFrame > m_framesWritten) {
                block = &b;
                break;
            }
        }
        if (!block) return;
        const qint64 offset = m_framesWritten - blockStart;
        const snd_pcm_sframes_t done =
            snd_pcm_writei(m_pcm, block->data.constData() + offset * m_frameBytes,
                           snd_pcm_uframes_t(block->endFrame - m_framesWritten));
        if (done == -EPIPE) {
            snd_pcm_prepare(m_pcm); // an underrun while the queue was dry
            continue;
        }
        if (done <= 0) return; // the device is full (or failed): try again at the next poll
        m_framesWritten += done;
    }
    // Everything is handed over: let a device that waits for more data start playing.
    if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED && m_framesWritten > 0) snd_pcm_start(m_pcm);
}

void TEnhWaveOut::RetirePlayed()
{
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_state(m_pcm) != SND_PCM_STATE_RUNNING || snd_pcm_delay(m_pcm, &delay) < 0) delay = 0;
    const qint64 played = m_framesWritten - std::max<qint64>(delay, 0);
    int count = 0;
    while (count < m_blocks.size() && m_blocks[count].endFrame <= played) ++count;
    Finish(count);
}

// The first count blocks come back: each leaves the list and fires OnDone, in order.
void TEnhWaveOut::Finish(int count)
{
    for (int i = 0; i < count && !m_blocks.isEmpty(); ++i) {
        m_blocks.removeFirst();
        m_playing = !m_blocks.isEmpty();
        if (OnDone) OnDone(this);
        if (!m_opened) return; // closed by the handler
    }
}

void TEnhWaveOut::Poll()
{
    if (!m_opened) return;
    WritePending();
    RetirePlayed();
    if (m_blocks.isEmpty()) m_poll.stop();
}

void TEnhWaveOut::Close()
{
    if (!m_opened) return;
    m_poll.stop();
    RetirePlayed(); // what has been played is reported as played
    if (!m_opened) return;
    if (m_playing) snd_pcm_drop(m_pcm);
    CloseDevice();
    m_playing = false;
    // The rest comes back unplayed, as a reset returns every queued block.
    const qsizetype rest = std::exchange(m_blocks, {}).size();
    for (qsizetype i = 0; i < rest; ++i)
        if (OnDone) OnDone(this);
    if (OnClose) OnClose(this);
}
