#include "audio/Alawwav.h"

#include "platform/Regional.h"

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// clang-format off
// G.711 µ-law decoding, 16-bit scaled, indexed by the µ-law code.
constexpr std::array<qint16, 256> ULawTable = {
    -32124, -31100, -30076, -29052, -28028, -27004, -25980, -24956,
    -23932, -22908, -21884, -20860, -19836, -18812, -17788, -16764,
    -15996, -15484, -14972, -14460, -13948, -13436, -12924, -12412,
    -11900, -11388, -10876, -10364,  -9852,  -9340,  -8828,  -8316,
     -7932,  -7676,  -7420,  -7164,  -6908,  -6652,  -6396,  -6140,
     -5884,  -5628,  -5372,  -5116,  -4860,  -4604,  -4348,  -4092,
     -3900,  -3772,  -3644,  -3516,  -3388,  -3260,  -3132,  -3004,
     -2876,  -2748,  -2620,  -2492,  -2364,  -2236,  -2108,  -1980,
     -1884,  -1820,  -1756,  -1692,  -1628,  -1564,  -1500,  -1436,
     -1372,  -1308,  -1244,  -1180,  -1116,  -1052,   -988,   -924,
      -876,   -844,   -812,   -780,   -748,   -716,   -684,   -652,
      -620,   -588,   -556,   -524,   -492,   -460,   -428,   -396,
      -372,   -356,   -340,   -324,   -308,   -292,   -276,   -260,
      -244,   -228,   -212,   -196,   -180,   -164,   -148,   -132,
      -120,   -112,   -104,    -96,    -88,    -80,    -72,    -64,
       -56,    -48,    -40,    -32,    -24,    -16,     -8,      0,
     32124,  31100,  30076,  29052,  28028,  27004,  25980,  24956,
     23932,  22908,  21884,  20860,  19836,  18812,  17788,  16764,
     15996,  15484,  14972,  14460,  13948,  13436,  12924,  12412,
     11900,  11388,  10876,  10364,   9852,   9340,   8828,   8316,
      7932,   7676,   7420,   7164,   6908,   6652,   6396,   6140,
      5884,   5628,   5372,   5116,   4860,   4604,   4348,   4092,
      3900,   3772,   3644,   3516,   3388,   3260,   3132,   3004,
      2876,   2748,   2620,   2492,   2364,   2236,   2108,   1980,
      1884,   1820,   1756,   1692,   1628,   1564,   1500,   1436,
      1372,   1308,   1244,   1180,   1116,   1052,    988,    924,
       876,    844,    812,    780,    748,    716,    684,    652,
       620,    588,    556,    524,    492,    460,    428,    396,
       372,    356,    340,    324,    308,    292,    276,    260,
       244,    228,    212,    196,    180,    164,    148,    132,
       120,    112,    104,     96,     88,     80,     72,     64,
        56,     48,     40,     32,     24,     16,      8,      0,
};

// A-law byte as it arrives on the B channel to the µ-law code.
constexpr std::array<quint8, 256> ALawToULawTable = {
    0xAB, 0x2B, 0xE3, 0x63, 0x8B, 0x0B, 0xC9, 0x49, 0xBA, 0x3A, 0xF6, 0x76, 0x9B, 0x1B, 0xD7, 0x57, // 00
    0xA3, 0x23, 0xDD, 0x5D, 0x83, 0x03, 0xC1, 0x41, 0xB2, 0x32, 0xEB, 0x6B, 0x93, 0x13, 0xCF, 0x4F, // 10
    0xAF, 0x2F, 0xE7, 0x67, 0x8F, 0x0F, 0xCD, 0x4D, 0xBE, 0x3E, 0xFE, 0x7E, 0x9F, 0x1F, 0xDB, 0x5B, // 20
    0xA7, 0x27, 0xDF, 0x5F, 0x87, 0x07, 0xC5, 0x45, 0xB6, 0x36, 0xEF, 0x6F, 0x97, 0x17, 0xD3, 0x53, // 30
    0xA9, 0x29, 0xE1, 0x61, 0x89, 0x09, 0xC7, 0x47, 0xB8, 0x38, 0xF2, 0x72, 0x99, 0x19, 0xD5, 0x55, // 40
    0xA1, 0x21, 0xDC, 0x5C, 0x81, 0x01, 0xBF, 0x3F, 0xB0, 0x30, 0xE9, 0x69, 0x91, 0x11, 0xCE, 0x4E, // 50
    0xAD, 0x2D, 0xE5, 0x65, 0x8D, 0x0D, 0xCB, 0x4B, 0xBC, 0x3C, 0xFA, 0x7A, 0x9D, 0x1D, 0xD9, 0x59, // 60
    0xA5, 0x25, 0xDE, 0x5E, 0x85, 0x05, 0xC3, 0x43, 0xB4, 0x34, 0xED, 0x6D, 0x95, 0x15, 0xD1, 0x51, // 70
    0xAC, 0x2C, 0xE4, 0x64, 0x8C, 0x0C, 0xCA, 0x4A, 0xBB, 0x3B, 0xF8, 0x78, 0x9C, 0x1C, 0xD8, 0x58, // 80
    0xA4, 0x24, 0xDE, 0x5E, 0x84, 0x04, 0xC2, 0x42, 0xB3, 0x33, 0xEC, 0x6C, 0x94, 0x14, 0xD0, 0x50, // 90
    0xB0, 0x30, 0xE8, 0x68, 0x90, 0x10, 0xCE, 0x4E, 0xBF, 0x3F, 0xFE, 0x7E, 0xA0, 0x20, 0xDC, 0x5C, // A0
    0xA8, 0x28, 0xE0, 0x60, 0x88, 0x08, 0xC6, 0x46, 0xB7, 0x37, 0xF0, 0x70, 0x98, 0x18, 0xD4, 0x54, // B0
    0xAA, 0x2A, 0xE2, 0x62, 0x8A, 0x0A, 0xC8, 0x48, 0xB9, 0x39, 0xF4, 0x74, 0x9A, 0x1A, 0xD6, 0x56, // C0
    0xA2, 0x22, 0xDD, 0x5D, 0x82, 0x02, 0xC0, 0x40, 0xB1, 0x31, 0xEA, 0x6A, 0x92, 0x12, 0xCF, 0x4F, // D0
    0xAE, 0x2E, 0xE6, 0x66, 0x8E, 0x0E, 0xCC, 0x4C, 0xBD, 0x3D, 0xFC, 0x7C, 0x9E, 0x1E, 0xDA, 0x5A, // E0
    0xA6, 0x26, 0xDF, 0x5F, 0x86, 0x06, 0xC4, 0x44, 0xB5, 0x35, 0xEE, 0x6E, 0x96, 0x16, 0xD2, 0x52, // F0
};

// µ-law code to the A-law byte to send on the B channel.
constexpr std::array<quint8, 256> ULawToALawTable = {
    0xAB, 0x55, 0xD5, 0x15, 0x95, 0x75, 0xF5, 0x35, 0xB5, 0x45, 0xC5, 0x05, 0x85, 0x65, 0xE5, 0x25, // 00
    0xA5, 0x5D, 0xDD, 0x1D, 0x9D, 0x7D, 0xFD, 0x3D, 0xBD, 0x4D, 0xCD, 0x0D, 0x8D, 0x6D, 0xED, 0x2D, // 10
    0xAD, 0x51, 0xD1, 0x11, 0x91, 0x71, 0xF1, 0x31, 0xB1, 0x41, 0xC1, 0x01, 0x81, 0x61, 0xE1, 0x21, // 20
    0x59, 0xD9, 0x19, 0x99, 0x79, 0xF9, 0x39, 0xB9, 0x49, 0xC9, 0x09, 0x89, 0x69, 0xE9, 0x29, 0xA9, // 30
    0xD7, 0x17, 0x97, 0x77, 0xF7, 0x37, 0xB7, 0x47, 0xC7, 0x07, 0x87, 0x67, 0xE7, 0x27, 0xA7, 0xDF, // 40
    0x9F, 0x7F, 0xFF, 0x3F, 0xBF, 0x4F, 0xCF, 0x0F, 0x8F, 0x6F, 0xEF, 0x2F, 0x53, 0x13, 0x73, 0x33, // 50
    0xB3, 0x43, 0xC3, 0x03, 0x83, 0x63, 0xE3, 0x23, 0xA3, 0x5B, 0xDB, 0x1B, 0x9B, 0x7B, 0xFB, 0x3B, // 60
    0xBB, 0xBB, 0x4B, 0x4B, 0xCB, 0xCB, 0x0B, 0x0B, 0x8B, 0x8B, 0x6B, 0x6B, 0xEB, 0xEB, 0x2B, 0x2B, // 70
    0xAB, 0x54, 0xD4, 0x14, 0x94, 0x74, 0xF4, 0x34, 0xB4, 0x44, 0xC4, 0x04, 0x84, 0x64, 0xE4, 0x24, // 80
    0xA4, 0x5C, 0xDC, 0x1C, 0x9C, 0x7C, 0xFC, 0x3C, 0xBC, 0x4C, 0xCC, 0x0C, 0x8C, 0x6C, 0xEC, 0x2C, // 90
    0xAC, 0x50, 0xD0, 0x10, 0x90, 0x70, 0xF0, 0x30, 0xB0, 0x40, 0xC0, 0x00, 0x80, 0x60, 0xE0, 0x20, // A0
    0x58, 0xD8, 0x18, 0x98, 0x78, 0xF8, 0x38, 0xB8, 0x48, 0xC8, 0x08, 0x88, 0x68, 0xE8, 0x28, 0xA8, // B0
    0xD6, 0x16, 0x96, 0x76, 0xF6, 0x36, 0xB6, 0x46, 0xC6, 0x06, 0x86, 0x66, 0xE6, 0x26, 0xA6, 0xDE, // C0
    0x9E, 0x7E, 0xFE, 0x3E, 0xBE, 0x4E, 0xCE, 0x0E, 0x8E, 0x6E, 0xEE, 0x2E, 0x52, 0x12, 0x72, 0x32, // D0
    0xB2, 0x42, 0xC2, 0x02, 0x82, 0x62, 0xE2, 0x22, 0xA2, 0x5A, 0xDA, 0x1A, 0x9A, 0x7A, 0xFA, 0x3A, // E0
    0xBA, 0xBA, 0x4A, 0x4A, 0xCA, 0xCA, 0x0A, 0x0A, 0x8A, 0x8A, 0x6A, 0x6A, 0xEA, 0xEA, 0x2A, 0x2A, // F0
};
// clang-format on

constexpr int ULawBias = 132; // of the µ-law encoder

// The wave reader's and writer's error texts; %s is the name the wave was created with.
constexpr char ExportFailed[] = "Fehler beim WAV-Export nach %s";
constexpr char ImportFailed[] = "Fehler beim WAV-Import nach %s";
constexpr char HeaderDefect[] = "WAV-Header defekt: %s";
constexpr char LengthDefect[] = "WAV-Dateilänge defekt: %s";
constexpr char NotWave[] = "keine WAV-Datei: %s";
constexpr char ChunkDefect[] = "WAV-Chunk defekt: %s";
constexpr char FormatDefect[] = "Format-Chunk defekt: %s";
constexpr char NotPcm[] = "kein PCM-Format: %s";
constexpr char NotMonoOrStereo[] = "keine Mono- oder Stereo-Datei: %s";
constexpr char RateTooLow[] = "weniger als 8000Hz nicht importierbar: %s";
constexpr char NotEightOrSixteenBit[] = "keine 8bit- oder 16bit-Datei: %s";

constexpr int LineRate = 8000;            // samples per second on the B channel and in written files
constexpr int HeaderBytes = 44;           // the canonical header the writer puts before the samples
constexpr quint64 ReadChunkBytes = 16384; // source bytes read for one block at most
// What the writer records: PCM, mono, 8 kHz, 16-bit.
constexpr WaveFormat RecordingFormat = {1, 1, LineRate, 2 * LineRate, 2, 16};

// The single-sample conversions, here for the block loops to inline them.
qint16 uLawToLinear(quint8 code)
{
    return ULawTable[code];
}

qint16 aLawToLinear(quint8 code)
{
    return ULawTable[ALawToULawTable[code]];
}

quint8 linearToULaw(qint16 sample)
{
    const int magnitude = sample >= 0 ? sample + ULawBias : ULawBias - sample;
    const int mask = sample >= 0 ? 0xFF : 0x7F;
    // The first segment whose end (0xFF, 0x1FF, ... 0x7FFF) the magnitude does not pass.
    const int segment = std::bit_width(unsigned(magnitude | 0xFF)) - 8;
    if (segment > 7) return quint8(0x7F ^ mask); // beyond the last segment: the largest code of the sign
    return quint8(((segment << 4) | ((magnitude >> (segment + 3)) & 0x0F)) ^ mask);
}

quint8 linearToALaw(qint16 sample)
{
    return ULawToALawTable[linearToULaw(sample)];
}

// The program's WAVE resources; names are found regardless of case, as resource names always were.
std::unique_ptr<QFile> waveResource(const QString& name)
{
    const QString folder = QStringLiteral(":/WAVE/");
    if (QFile::exists(folder + name)) return std::make_unique<QFile>(folder + name);
    const QStringList entries = QDir(folder).entryList(QDir::Files);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) return std::make_unique<QFile>(folder + entry);
    }
    return nullptr;
}

bool hasId(const char* bytes, const char (&id)[5])
{
    return std::equal(id, id + 4, bytes);
}

template <qint16 (*decode)(quint8)>
void decodeBlock(TWave& wave, const quint8* bytes, int count)
{
    count = std::clamp(count, 0, WaveBufferSamples);
    std::transform(bytes, bytes + count, wave.samples(), decode);
    wave.setSampleCount(count);
}

template <quint8 (*encode)(qint16)>
void encodeBlock(const TWave& wave, quint8* bytes, int count)
{
    count = std::clamp(count, 0, wave.sampleCount());
    std::transform(wave.samples(), wave.samples() + count, bytes, encode);
}

// The canonical header before dataSize bytes of samples.
void buildHeader(uchar* header, const WaveFormat& format, quint32 dataSize)
{
    std::copy_n("RIFF", 4, header);
    qToLittleEndian<quint32>(dataSize + 36, header + 4);
    std::copy_n("WAVEfmt ", 8, header + 8);
    qToLittleEndian<quint32>(16, header + 16);
    qToLittleEndian<quint16>(format.formatTag, header + 20);
    qToLittleEndian<quint16>(format.channels, header + 22);
    qToLittleEndian<quint32>(format.samplesPerSec, header + 24);
    qToLittleEndian<quint32>(format.avgBytesPerSec, header + 28);
    qToLittleEndian<quint16>(format.blockAlign, header + 32);
    qToLittleEndian<quint16>(format.bitsPerSample, header + 34);
    std::copy_n("data", 4, header + 36);
    qToLittleEndian<quint32>(dataSize, header + 40);
}

} // namespace

qint16 ULawToLinear(quint8 code)
{
    return uLawToLinear(code);
}

qint16 ALawToLinear(quint8 code)
{
    return aLawToLinear(code);
}

quint8 LinearToULaw(qint16 sample)
{
    return linearToULaw(sample);
}

quint8 LinearToALaw(qint16 sample)
{
    return linearToALaw(sample);
}

void ALawBlockToSamples(TWave& wave, const quint8* bytes, int count)
{
    decodeBlock<aLawToLinear>(wave, bytes, count);
}

void ULawBlockToSamples(TWave& wave, const quint8* bytes, int count)
{
    decodeBlock<uLawToLinear>(wave, bytes, count);
}

void SamplesToALawBlock(const TWave& wave, quint8* bytes, int count)
{
    encodeBlock<linearToALaw>(wave, bytes, count);
}

void SamplesToULawBlock(const TWave& wave, quint8* bytes, int count)
{
    encodeBlock<linearToULaw>(wave, bytes, count);
}

EWaveError::EWaveError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text) {}

TWave::TWave(const QString& name, int mode) : m_fileName(name)
{
    if (mode == ReadFileOrResource || mode == ReadResource)
        openForReading(mode);
    else if (mode == WriteFile)
        openForWriting();
}

TWave::~TWave()
{
    // Nothing can be reported from here; a header that cannot be rewritten keeps the sizes of the start.
    if (m_mode == WriteFile) writeHeader();
}

void TWave::fail(const char* text) const
{
    throw EWaveError(QString::fromUtf8(text).replace(QLatin1String("%s"), m_fileName));
}

void TWave::openForReading(int mode)
{
    std::unique_ptr<QFile> source;
    if (m_fileName.toUpper().contains(QLatin1String("RES:")))
        source = waveResource(m_fileName.mid(4));
    else if (mode == ReadResource)
        source = waveResource(m_fileName);
    else
        source = std::make_unique<QFile>(m_fileName);
    if (!source || !source->open(QIODevice::ReadOnly)) return;
    m_stream = std::move(source);
    checkRiff();
    if (!scanChunks()) {
        m_stream.reset();
        return;
    }
    m_mode = ReadFileOrResource;
}

void TWave::checkRiff()
{
    char header[8];
    if (!m_stream->seek(0) || m_stream->read(header, 8) != 8) fail(HeaderDefect);
    // The size is checked before the identifier, as files were always judged.
    if (m_stream->size() != qint64(qFromLittleEndian<quint32>(header + 4)) + 8) fail(LengthDefect);
    if (!hasId(header, "RIFF")) fail(NotWave);
    char form[4];
    if (m_stream->read(form, 4) != 4) fail(HeaderDefect);
    if (!hasId(form, "WAVE")) fail(NotWave);
}

// Finds a valid "fmt " and the first "data" chunk in any order and leaves the stream at the first data
// byte; false when either is missing.
bool TWave::scanChunks()
{
    const qint64 size = m_stream->size();
    bool haveFormat = false;
    qint64 dataStart = -1;
    while (m_stream->pos() < size && !(haveFormat && dataStart >= 0)) {
        char header[8];
        if (m_stream->read(header, 8) != 8) fail(ChunkDefect);
        const quint32 chunkSize = qFromLittleEndian<quint32>(header + 4);
        const qint64 content = m_stream->pos();
        if (hasId(header, "fmt ")) {
            uchar raw[16];
            if (m_stream->read(reinterpret_cast<char*>(raw), 16) != 16) fail(FormatDefect);
            m_format.formatTag = qFromLittleEndian<quint16>(raw);
            m_format.channels = qFromLittleEndian<quint16>(raw + 2);
            m_format.samplesPerSec = qFromLittleEndian<quint32>(raw + 4);
            m_format.avgBytesPerSec = qFromLittleEndian<quint32>(raw + 8);
            m_format.blockAlign = qFromLittleEndian<quint16>(raw + 12);
            m_format.bitsPerSample = qFromLittleEndian<quint16>(raw + 14);
            validateFormat();
            haveFormat = true;
        } else if (hasId(header, "data") && dataStart < 0) {
            m_dataSize = chunkSize;
            dataStart = content;
        }
        // Chunks of odd size are followed by a pad byte.
        if (!m_stream->seek(content + qint64(chunkSize) + (chunkSize & 1))) break;
    }
    if (!haveFormat || dataStart < 0) return false;
    m_bytesRead = 0;
    return m_stream->seek(dataStart);
}

void TWave::validateFormat() const
{
    if (m_format.formatTag != 1) fail(NotPcm);
    if (m_format.channels != 1 && m_format.channels != 2) fail(NotMonoOrStereo);
    if (m_format.samplesPerSec < quint32(LineRate)) fail(RateTooLow);
    if (m_format.bitsPerSample != 8 && m_format.bitsPerSample != 16) fail(NotEightOrSixteenBit);
}

int TWave::ReadSamples(int count)
{
    m_sampleCount = 0;
    if (m_mode != ReadFileOrResource || count <= 0) return 0;
    count = std::min(count, WaveBufferSamples);
    const int bytesPerSample = m_format.bitsPerSample / 8;
    const int channels = m_format.channels;
    const quint64 rate = m_format.samplesPerSec;

    // The source bytes of count samples at 8 kHz, made even, within one read and the data left.
    quint64 wanted = quint64(count) * channels * bytesPerSample * rate / LineRate;
    wanted += wanted & 1;
    wanted = std::min({wanted, ReadChunkBytes, quint64(m_dataSize - m_bytesRead)});
    if (wanted == 0) return 0;
    uchar bytes[ReadChunkBytes];
    if (m_stream->read(reinterpret_cast<char*>(bytes), qint64(wanted)) != qint64(wanted)) fail(ImportFailed);
    m_bytesRead += quint32(wanted);

    // Channels are averaged; of a higher rate the frame at which the 8 kHz phase wraps is kept, unfiltered.
    quint64 phase = 0;
    int sum = 0;
    int channel = 0;
    for (quint64 i = 0; i + bytesPerSample <= wanted; i += bytesPerSample) {
        const int sample =
            bytesPerSample == 1 ? (bytes[i] - 128) * 256 : qFromLittleEndian<qint16>(bytes + i);
        sum += sample / channels;
        if (++channel < channels) continue;
        channel = 0;
        phase += LineRate;
        if (phase >= rate) {
            phase -= rate;
            // A rate just above 8 kHz can give one frame more than the buffer holds.
            if (m_sampleCount < WaveBufferSamples) m_samples[m_sampleCount++] = qint16(sum);
        }
        sum = 0;
    }
    return m_sampleCount;
}

void TWave::openForWriting()
{
    auto file = std::make_unique<QFile>(m_fileName);
    // Unbuffered, so that a failed write is seen by the write that failed.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) fail(ExportFailed);
    m_stream = std::move(file);
    m_format = RecordingFormat;
    m_dataSize = 0;
    if (!writeHeader()) fail(ExportFailed);
    m_mode = WriteFile;
}

void TWave::refreshHeader()
{
    if (writeHeader()) m_headerDataSize = m_dataSize;
    m_stream->seek(qint64(HeaderBytes) + m_dataSize);
}

bool TWave::writeHeader()
{
    uchar header[HeaderBytes];
    buildHeader(header, m_format, m_dataSize);
    return m_stream->seek(0) &&
           m_stream->write(reinterpret_cast<const char*>(header), HeaderBytes) == HeaderBytes;
}

int TWave::WriteSamples()
{
    if (m_mode != WriteFile) return 0;
    uchar bytes[2 * WaveBufferSamples];
    for (int i = 0; i < m_sampleCount; ++i) qToLittleEndian<qint16>(m_samples[i], bytes + 2 * i);
    const qint64 wanted = 2 * qint64(m_sampleCount);
    const qint64 written = m_stream->write(reinterpret_cast<const char*>(bytes), wanted);
    // What reached the file counts, so that the final header describes the file as it is.
    if (written > 0) m_dataSize += quint32(written);
    if (written != wanted) fail(ExportFailed);
    // A recording cut short by a crash still plays: the header is brought up to date before it falls
    // a second behind, even should the next block land first (the writes are unbuffered, so the data
    // is with the system already).
    if (m_dataSize - m_headerDataSize >= quint32(2 * LineRate - 2 * WaveBufferSamples)) refreshHeader();
    return int(written);
}

void TWave::setSampleCount(int count)
{
    m_sampleCount = std::clamp(count, 0, WaveBufferSamples);
}

QString TWave::FormatText() const
{
    return QStringLiteral("PCM %1Hz %2bit %3")
        .arg(m_format.samplesPerSec)
        .arg(m_format.bitsPerSample)
        .arg(m_format.channels == 1 ? QStringLiteral("mono") : QStringLiteral("stereo"));
}

QString TWave::DurationText() const
{
    const quint64 bytesPerSecond =
        quint64(m_format.samplesPerSec) * m_format.bitsPerSample / 8 * m_format.channels;
    const double seconds = bytesPerSecond == 0 ? 0.0 : double(m_dataSize) / double(bytesPerSecond);
    return Regional::current().formatOneDecimal(seconds) + QStringLiteral(" sek.");
}

qint64 RepairRecording(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) return -1;
    const qint64 size = file.size();
    uchar expected[HeaderBytes];
    if (size < HeaderBytes) {
        // Killed before its header was whole: no sample reached the file either.
        buildHeader(expected, RecordingFormat, 0);
        const QByteArray start = file.read(size);
        if (start.size() != size || std::memcmp(start.constData(), expected, size_t(size)) != 0)
            return -1;
        const bool written = file.seek(0) &&
                             file.write(reinterpret_cast<const char*>(expected), HeaderBytes) == HeaderBytes &&
                             file.resize(HeaderBytes);
        return written ? 0 : -1;
    }
    const qint64 whole = (size - HeaderBytes) & ~qint64(1);
    if (whole > qint64(0xFFFFFFFFu - 36)) return -1; // more than a header can state
    buildHeader(expected, RecordingFormat, quint32(whole));
    uchar header[HeaderBytes];
    if (file.read(reinterpret_cast<char*>(header), HeaderBytes) != HeaderBytes) return -1;
    // Ours when everything but the two sizes is what the writer puts there.
    if (!std::equal(header, header + 4, expected) || !std::equal(header + 8, header + 40, expected + 8))
        return -1;
    if (!std::equal(header, header + HeaderBytes, expected)) {
        if (!file.seek(0) || file.write(reinterpret_cast<const char*>(expected), HeaderBytes) != HeaderBytes)
            return -1;
    }
    if (size != HeaderBytes + whole && !file.resize(HeaderBytes + whole)) return -1;
    return whole;
}
