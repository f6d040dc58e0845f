#pragma once
// The simulator's WAVE files: the caller's audio it reads (8 kHz mono 16-bit PCM) and the audio of the
// application it writes, in the same format.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <vector>

namespace capictl {

struct WaveData {
    std::vector<int16_t> samples;
    QString error; // empty on success
};

// Parses a RIFF/WAVE image. Only 8000 Hz mono 16-bit PCM is taken; anything else is an error.
WaveData parseWave(const QByteArray& image);
WaveData readWaveFile(const QString& path);

// Writes 8000 Hz mono 16-bit PCM. The header is kept up to date after every append, so the file is
// a valid WAVE file at any moment.
class WaveWriter {
public:
    bool open(const QString& path);
    bool isOpen() const { return file_.isOpen(); }
    void append(const std::vector<int16_t>& samples);
    void close();
    QString path() const { return file_.fileName(); }

private:
    void writeHeader();
    QFile file_;
    quint32 dataBytes_ = 0;
};

} // namespace capictl
