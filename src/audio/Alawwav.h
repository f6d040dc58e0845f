#pragma once
// The B channel's law codes and the 16-bit PCM wave files everything is stored and played from.
#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>
#include <stdexcept>

class QIODevice;

// The audio law of a call, as the call connection takes it from the bearer capability.
constexpr int SampleLawULaw = 0;
constexpr int SampleLawALaw = 1;

// Samples in a wave's buffer: one B3 data block of 128 ms at 8 kHz.
constexpr int WaveBufferSamples = 1024;

qint16 ULawToLinear(quint8 code);
qint16 ALawToLinear(quint8 code); // the byte as it arrives on the B channel
quint8 LinearToULaw(qint16 sample);
quint8 LinearToALaw(qint16 sample); // the byte to send on the B channel

// Raised by the wave reader and writer; the text names the wave as it was given at creation.
class EWaveError : public std::runtime_error {
public:
    explicit EWaveError(const QString& text);
    QString text() const { return m_text; }

private:
    QString m_text;
};

// The 16 bytes of a "fmt " chunk.
struct WaveFormat {
    quint16 formatTag = 0;
    quint16 channels = 0;
    quint32 samplesPerSec = 0;
    quint32 avgBytesPerSec = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
};

// A WAVE file or WAVE resource read as blocks of 8 kHz mono 16-bit samples, converted on the fly from
// any 8- or 16-bit PCM format; or an 8 kHz mono 16-bit file being written.
class TWave {
public:
    enum Mode : quint8 { NotOpen = 0, ReadFileOrResource = 1, ReadResource = 2, WriteFile = 3 };

    // Mode 1 reads the file (or the resource after "RES:"), mode 2 the resource of that name, mode 3
    // creates the file. A missing file or resource leaves the wave closed; a defective header and a
    // file that cannot be created raise EWaveError.
    TWave(const QString& name, int mode);
    // A file being written gets its final sizes in the header.
    ~TWave();
    TWave(const TWave&) = delete;
    TWave& operator=(const TWave&) = delete;

    bool IsOpen() const { return m_mode != NotOpen; }
    // Fills the sample buffer with up to count (at most 1024) samples; 0 at the end of the data or
    // when not reading. A data chunk longer than the file raises EWaveError at the short read.
    int ReadSamples(int count);
    // Appends the buffer's samples to the file being written; the number of bytes written.
    int WriteSamples();
    QString FormatText() const;   // "PCM 8000Hz 16bit mono"
    QString DurationText() const; // "12,5 sek." with the regional decimal separator

    const WaveFormat& format() const { return m_format; }
    quint32 dataSize() const { return m_dataSize; }
    const QString& fileName() const { return m_fileName; }

    // The sample buffer and the number of valid samples in it.
    qint16* samples() { return m_samples.data(); }
    const qint16* samples() const { return m_samples.data(); }
    int sampleCount() const { return m_sampleCount; }
    void setSampleCount(int count); // cut to 0..1024

private:
    void openForReading(int mode);
    void openForWriting();
    void checkRiff();
    bool scanChunks();
    void validateFormat() const;
    bool writeHeader();
    void refreshHeader();
    [[noreturn]] void fail(const char* text) const;

    std::unique_ptr<QIODevice> m_stream;
    WaveFormat m_format;
    quint8 m_mode = NotOpen;
    QString m_fileName;
    quint32 m_bytesRead = 0;
    quint32 m_dataSize = 0;
    quint32 m_headerDataSize = 0; // the data size the file's header states
    int m_sampleCount = 0;
    std::array<qint16, WaveBufferSamples> m_samples{};
};

// A recording whose writer died before its final header: sets the header's sizes to the whole samples
// on the disk (an odd last byte is cut off); a file shorter than the header gets the header of an empty
// recording. The data bytes, or -1 when the file is no recording this writer makes (8 kHz mono 16-bit
// PCM behind the 44-byte header) or cannot be rewritten; such a file is left as it is.
qint64 RepairRecording(const QString& path);

// Block conversions between law codes and a wave's sample buffer. Decoding takes at most 1024 bytes and
// sets the sample count; encoding writes at most the wave's sample count of bytes.
void ALawBlockToSamples(TWave& wave, const quint8* bytes, int count);
void ULawBlockToSamples(TWave& wave, const quint8* bytes, int count);
void SamplesToALawBlock(const TWave& wave, quint8* bytes, int count);
void SamplesToULawBlock(const TWave& wave, quint8* bytes, int count);
