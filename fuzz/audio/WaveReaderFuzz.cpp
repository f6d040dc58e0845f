// Any bytes as a wave file: opening and reading it to the end must not crash, and no block may hold
// more samples than the buffer; a defective file may only raise EWaveError.
#include "audio/Alawwav.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString name = dir.filePath("fuzz.wav");
    {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        TWave wave(name, TWave::ReadFileOrResource);
        (void)wave.FormatText();
        (void)wave.DurationText();
        while (const int count = wave.ReadSamples(WaveBufferSamples)) {
            if (count < 0 || count > WaveBufferSamples || count != wave.sampleCount()) std::abort();
        }
    } catch (const EWaveError&) {
    }
    return 0;
}
