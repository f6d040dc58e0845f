/*
 * Writes PCM WAVE test files holding a sine tone, and implements a player that only records what
 * it is asked. Tests can then check the files handed over, how often stop was called and whether a
 * greeting is playing, and can end one with finish.
 */
#include "OptionsTestSupport.h"

#include <QDataStream>
#include <QFile>
#include <cmath>
#include <numbers>

namespace OptionsTest {

bool writeTone(const QString& path, int sampleRate, int channels, int bitsPerSample, double seconds)
{
    const int frames = int(sampleRate * seconds);
    const int bytesPerSample = bitsPerSample / 8;
    const quint32 dataSize = quint32(frames * channels * bytesPerSample);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size is the 44-byte header minus 8, plus the data: 8000 Hz mono 16-bit for 1 s
    // gives 16000 data bytes and 16036 here.
    out << quint32(36 + dataSize);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(channels) << quint32(sampleRate)
        << quint32(sampleRate * channels * bytesPerSample) << quint16(channels * bytesPerSample)
        << quint16(bitsPerSample);
    out.writeRawData("data", 4);
    out << dataSize;
    for (int frame = 0; frame < frames; ++frame) {
        const double value = 0.5 * std::sin(2 * std::numbers::pi * 440.0 * frame / sampleRate);
        for (int channel = 0; channel < channels; ++channel) {
            // 8-bit PCM is unsigned around 128, 16-bit PCM signed around 0.
            if (bitsPerSample == 8)
                out << quint8(128 + std::lround(value * 127));
            else
                out << qint16(std::lround(value * 32767));
        }
    }
    return out.status() == QDataStream::Ok && file.flush();
}

bool RecordingPlayer::play(const QString& file)
{
    if (busy) return false;
    played.append(file);
    playing = true;
    return true;
}

void RecordingPlayer::stop()
{
    ++stops;
    // Every call is counted, but finished is emitted only while playing.
    if (!playing) return;
    playing = false;
    emit finished();
}

void RecordingPlayer::finish()
{
    playing = false;
    emit finished();
}

} // namespace OptionsTest
