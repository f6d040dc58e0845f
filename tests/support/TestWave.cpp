/*
 * Writes a PCM WAVE file: a 44-byte little-endian RIFF header followed by the samples.
 */
#include "support/TestWave.h"

#include <QDataStream>
#include <QFile>

namespace TestWave {

bool writeWave(const QString& path, const std::vector<qint16>& samples)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 dataBytes = quint32(samples.size() * 2);
    out.writeRawData("RIFF", 4);
    // The RIFF size counts everything after this field: 36 header bytes plus the data, e.g. 100
    // samples give 236.
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    // Chunk size 16, PCM, one channel, 8000 Hz, 16000 bytes per second (8000 × 2), block of 2
    // bytes, 16 bits.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(8000) << quint32(16000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (qint16 s : samples) out << s;
    return out.status() == QDataStream::Ok;
}

} // namespace TestWave
