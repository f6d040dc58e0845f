/*
 * Reads and writes 8 kHz mono 16-bit PCM WAVE files. parseWave walks the RIFF chunks after the
 * 12-byte header. It needs a matching fmt chunk before the data chunk and returns the samples of
 * the first data chunk. readWaveFile adds a size limit and puts the path in front of errors.
 * WaveWriter keeps a count of data bytes and rewrites the 44-byte header after every append.
 */
#include "WaveFile.h"

#include "Wire.h"

namespace capictl {

namespace {
constexpr qint64 MaxWaveFile = 64 * 1024 * 1024; // about 70 minutes at 8 kHz
}

WaveData parseWave(const QByteArray& image)
{
    WaveData result;
    if (image.size() < 12 || !image.startsWith("RIFF") || image.mid(8, 4) != "WAVE") {
        result.error = QStringLiteral("not a RIFF/WAVE file");
        return result;
    }
    bool formatOk = false;
    bool haveFormat = false;
    qint64 pos = 12;
    while (pos + 8 <= image.size()) {
        const QByteArray id = image.mid(pos, 4);
        // Each chunk is a 4-byte id, a 32-bit size and its content, and a chunk running past the
        // image is an error.
        const qint64 size = peek32(image, static_cast<int>(pos + 4));
        const qint64 content = pos + 8;
        if (content + size > image.size()) {
            result.error = QStringLiteral("chunk \"%1\" runs past the end").arg(QString::fromLatin1(id.toHex()));
            return result;
        }
        if (id == "fmt ") {
            haveFormat = true;
            const int at = static_cast<int>(content);
            // Checked at these offsets: format tag 1 (PCM), 1 channel, 8000 Hz and 16 bits per
            // sample.
            formatOk = size >= 16 && peek16(image, at) == 1 && peek16(image, at + 2) == 1 &&
                       peek32(image, at + 4) == 8000 && peek16(image, at + 14) == 16;
        } else if (id == "data") {
            if (!haveFormat || !formatOk) {
                result.error = QStringLiteral("need 8000 Hz mono 16-bit PCM before the data");
                return result;
            }
            // An odd trailing byte of the data is ignored.
            const int count = static_cast<int>(size / 2);
            result.samples.resize(count);
            for (int i = 0; i < count; ++i)
                result.samples[i] = static_cast<int16_t>(peek16(image, static_cast<int>(content) + 2 * i));
            return result;
        }
        // Example: a 5-byte chunk's content is followed by one pad byte, so the next chunk starts
        // 6 bytes later.
        pos = content + size + (size & 1); // chunks are padded to even length
    }
    result.error = QStringLiteral("no data chunk");
    return result;
}

WaveData readWaveFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {{}, QStringLiteral("cannot open %1").arg(path)};
    if (file.size() > MaxWaveFile) return {{}, QStringLiteral("%1 is too large").arg(path)};
    WaveData data = parseWave(file.readAll());
    if (!data.error.isEmpty()) data.error = path + QStringLiteral(": ") + data.error;
    return data;
}

bool WaveWriter::open(const QString& path)
{
    close();
    file_.setFileName(path);
    // An existing file is truncated, and the header with zero data bytes is written at once.
    if (!file_.open(QIODevice::ReadWrite | QIODevice::Truncate)) return false;
    dataBytes_ = 0;
    writeHeader();
    return true;
}

void WaveWriter::append(const std::vector<int16_t>& samples)
{
    if (!isOpen() || samples.empty()) return;
    ByteWriter data;
    for (int16_t sample : samples) data.u16(static_cast<quint16>(sample));
    // Samples go right after the 44-byte header, following those already written.
    file_.seek(44 + static_cast<qint64>(dataBytes_));
    file_.write(data.bytes());
    dataBytes_ += static_cast<quint32>(data.bytes().size());
    writeHeader();
}

void WaveWriter::close()
{
    if (isOpen()) file_.close();
}

void WaveWriter::writeHeader()
{
    ByteWriter header;
    // The RIFF size is 36 plus the data bytes. The byte rate is 16000 (8000 × 2) and the block
    // align is 2.
    header.raw("RIFF").u32(dataBytes_ + 36).raw("WAVE").raw("fmt ").u32(16);
    header.u16(1).u16(1).u32(8000).u32(16000).u16(2).u16(16).raw("data").u32(dataBytes_);
    file_.seek(0);
    file_.write(header.bytes());
    file_.flush();
}

} // namespace capictl
